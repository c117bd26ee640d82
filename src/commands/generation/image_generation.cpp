#include "commands/generation/image_generation.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/generation/generated_images.h"
#include "commands/generation/generation_channel.h"
#include "commands/generation/generation_log.h"
#include "media_generation/image_generation.h"
#include "media_runtime/image_artifacts.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::commands::generation {
namespace {

// The members of an image request the image paths decide on, each as given; one the
// request lacks stays discarded. The request is the caller's own content (the page's,
// the workflow tool's with the model's arguments, a stored job's): the provider request
// and the route are read from it whole, so every other key passes on.
struct ImageCallWire {
  Json count = Json::value_t::discarded, plan_items = Json::value_t::discarded;
  Json compiled_prompt = Json::value_t::discarded, prompt = Json::value_t::discarded;
  Json project_id = Json::value_t::discarded, title = Json::value_t::discarded;
  Json provider = Json::value_t::discarded, provider_template = Json::value_t::discarded;
  Json model = Json::value_t::discarded, generation_mode = Json::value_t::discarded;
  Json aspect_ratio = Json::value_t::discarded, aspect_ratio_snake = Json::value_t::discarded;
  Json ratio = Json::value_t::discarded, size = Json::value_t::discarded;
  Json image_size = Json::value_t::discarded, image_size_snake = Json::value_t::discarded;
  Json quality = Json::value_t::discarded, image_quality = Json::value_t::discarded;
  Json image_quality_snake = Json::value_t::discarded, reference_images = Json::value_t::discarded;
  Json allow_placeholder_fallback = Json::value_t::discarded;
};

}  // namespace
}  // namespace vantor::commands::generation

namespace vantor {

VANTOR_RECORD(commands::generation::ImageCallWire, "ImageCallWire",
    defaulted("count", &R::count), defaulted("imagePlanItems", &R::plan_items),
    defaulted("compiledPrompt", &R::compiled_prompt), defaulted("prompt", &R::prompt),
    defaulted("projectId", &R::project_id), defaulted("title", &R::title),
    defaulted("provider", &R::provider), defaulted("providerTemplate", &R::provider_template),
    defaulted("model", &R::model), defaulted("generationMode", &R::generation_mode),
    defaulted("aspectRatio", &R::aspect_ratio), defaulted("aspect_ratio", &R::aspect_ratio_snake),
    defaulted("ratio", &R::ratio), defaulted("size", &R::size), defaulted("imageSize", &R::image_size),
    defaulted("image_size", &R::image_size_snake), defaulted("quality", &R::quality),
    defaulted("imageQuality", &R::image_quality), defaulted("image_quality", &R::image_quality_snake),
    defaulted("referenceImages", &R::reference_images),
    defaulted("allowPlaceholderFallback", &R::allow_placeholder_fallback));

}  // namespace vantor

namespace vantor::commands::generation {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMissingImageRoute = "图片生成未执行：请先在设置中配置生图 Endpoint、API Key 和模型。";
constexpr std::size_t kPlannedWaveSize = 4;
constexpr std::int64_t kMaxPlainImages = 4;

// The image members of a request, read once. Every member takes any value, so the read
// cannot fail on an object; anything else has none of them.
ImageCallWire read_image_call_wire(const Json& payload) {
  ImageCallWire wire;
  if (!payload.is_object()) return wire;
  std::string error;
  (void)record_io::read_record_value_impl(Json(payload), wire, error);
  return wire;
}

// The first of the values that is a non-blank text, trimmed.
std::optional<std::string> first_text(std::initializer_list<const Json*> values) {
  for (const Json* value : values) {
    if (auto text = payload_value_as_string(*value)) return text;
  }
  return std::nullopt;
}

// The plain request's image count: a JSON integer in the signed 64-bit range, else 1,
// kept within 1..4.
std::int64_t plain_image_count(const ImageCallWire& wire) {
  std::int64_t count = 1;
  const Json& given = wire.count;
  if (given.is_number_unsigned()) {
    const auto value = given.get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      count = static_cast<std::int64_t>(value);
    }
  } else if (given.is_number_integer()) {
    count = given.get<std::int64_t>();
  }
  return std::clamp<std::int64_t>(count, 1, kMaxPlainImages);
}

std::vector<PlannedImageGenerationItem> compile_plan_items(const ImageCallWire& wire) {
  std::vector<PlannedImageGenerationItem> items;
  if (!wire.plan_items.is_array()) return items;
  for (const Json& element : wire.plan_items) {
    if (auto item = compile_planned_image_item(element)) items.push_back(std::move(*item));
  }
  return items;
}

ImageRequestFields image_request_fields(const ImageCallWire& wire) {
  ImageRequestFields fields;
  fields.request.prompt = first_text({&wire.compiled_prompt, &wire.prompt});
  fields.request.project_id = first_text({&wire.project_id});
  fields.request.title = first_text({&wire.title});
  fields.request.provider = first_text({&wire.provider});
  fields.request.provider_template = first_text({&wire.provider_template});
  fields.request.model = first_text({&wire.model});
  fields.request.aspect_ratio = first_text({&wire.aspect_ratio, &wire.aspect_ratio_snake, &wire.ratio});
  fields.request.size = first_text({&wire.size, &wire.image_size, &wire.image_size_snake});
  fields.request.quality = first_text({&wire.quality, &wire.image_quality, &wire.image_quality_snake});
  if (auto mode = first_text({&wire.generation_mode})) fields.generation_mode = *mode;
  if (wire.reference_images.is_array()) fields.reference_count = wire.reference_images.size();
  return fields;
}

// The record values of an image of a plain request: the request's own provider,
// template and model, even though the route's may have made it.
GeneratedImageFields plain_record_fields(const ImageRequestFields& fields, std::optional<std::string> title) {
  GeneratedImageFields values = fields.request;
  values.title = std::move(title);
  return values;
}

// The request sent for each image of a plain request: each asks for the one image that
// is kept of its answer, so a request for several is never billed several times.
media_generation::ImageGenerationRequest plain_image_request(const Json& payload, const ImageRequestFields& fields) {
  auto request = media_generation::read_image_generation_request(payload);
  request.prompt = fields.request.prompt.value_or("");
  request.count = 1;
  return request;
}

// The request sent for one planned item: its prompt, one image.
media_generation::ImageGenerationRequest planned_item_request(const Json& payload,
                                                              const PlannedImageGenerationItem& item) {
  auto request = media_generation::read_image_generation_request(payload);
  request.prompt = std::string(trim_text(item.prompt));
  request.count = 1;
  return request;
}

// Reports image `number` of `total` to the job the call runs for, if any.
Result<void> report_to_owning_job(const ImageGenerationOwningJob* owning_job, const store::MediaAssetRecord& record,
                                  std::size_t number, std::size_t total) {
  if (owning_job == nullptr) return {};
  return media_runtime::persist_generated_image_artifact(owning_job->app, owning_job->job, record, number, total);
}

Result<std::vector<store::MediaAssetRecord>> generate_plain_images(AppState& state, const Json& payload,
                                                            const ImageRequestFields& fields, std::int64_t count,
                                                            const std::optional<media_generation::ImageGenerationSettings>& route,
                                                            const fs::path& media_root, bool allow_fallback,
                                                            const ImageGenerationOwningJob* owning_job) {
  std::vector<store::MediaAssetRecord> records;
  const auto total = static_cast<std::size_t>(count);
  const media_generation::ImageGenerationRequest request = plain_image_request(payload, fields);
  for (std::size_t n = 1; n <= total; ++n) {
    const std::int64_t stamp = generated_image_stamp();
    const GeneratedImageFields record_fields =
        plain_record_fields(fields, plain_generated_image_title(fields.request.title, fields.request.prompt, n, total));
    auto placeholder = [&] {
      return write_placeholder_image_asset(media_root, stamp, n, fields.request.title, fields.request.prompt.value_or(""),
                                           record_fields);
    };

    Result<store::MediaAssetRecord> record = fail(std::string());
    if (!route) {
      if (!allow_fallback) {
        emit_image_generation_log(state, fmt::format("[image-gen] missing provider config channel=image-gen:generate "
                                                     "mode={} title={}",
                                                     fields.generation_mode, fields.request.title.value_or("")));
        return fail(kMissingImageRoute);
      }
      record = placeholder();
    } else {
      const std::string provider = fields.request.provider.value_or(route->provider);
      const std::string provider_template = fields.request.provider_template.value_or(route->provider_template);
      const std::string model = fields.request.model.value_or(route->model);
      emit_image_generation_log(state, fmt::format("[image-gen] request:start endpoint={} provider={} template={} "
                                                   "model={} mode={} refs={}",
                                                   route->endpoint, provider, provider_template, model,
                                                   fields.generation_mode, fields.reference_count));
      auto answer = media_generation::run_image_generation_request(route->endpoint, route->api_key, model, provider,
                                                                   provider_template, request);
      if (!answer) {
        emit_image_generation_log(state, fmt::format("[image-gen] request:error endpoint={} provider={} template={} "
                                                     "model={} error={}",
                                                     route->endpoint, provider, provider_template, model,
                                                     answer.error()));
        if (!allow_fallback) {
          return fail(Error(fmt::format("图片生成请求失败：{}", answer.error()), answer.error()));
        }
        record = placeholder();
      } else {
        const Json& node = image_node_of_answer(*answer);
        record = write_provider_image_asset(media_root, stamp, n, node, record_fields, route->endpoint);
        if (!record) {
          const fs::path path = media_root / generated_image_relative_path(stamp, n, "png");
          emit_image_generation_log(
              state, fmt::format("[image-gen] asset:write-error path={} error={}", path.string(), record.error()));
          emit_image_generation_log(
              state, fmt::format("[image-gen] asset:write-error response={}", summarize_json_for_log(*answer)));
          emit_image_generation_log(
              state, fmt::format("[image-gen] asset:write-error first-item={}", summarize_json_for_log(node)));
          if (!allow_fallback) return fail(fmt::format("图片生成结果写入失败：{}", record.error()));
          record = placeholder();
        } else {
          emit_image_generation_log(state, fmt::format("[image-gen] request:ok path={} provider={} template={} "
                                                       "model={}",
                                                       record->absolute_path.value_or(""), provider,
                                                       provider_template, model));
        }
      }
    }
    if (!record) return fail(record.error());
    if (auto reported = report_to_owning_job(owning_job, *record, n, total); !reported) {
      return fail(reported.error());
    }
    records.push_back(std::move(*record));
  }
  return records;
}

// The outcomes of one wave, received on the calling thread in completion order. Each
// task holds one sending end; the channel closes when the last one is gone.
struct PlannedWaveChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Result<std::pair<std::size_t, store::MediaAssetRecord>>> outcomes;
  std::size_t senders = 0;

  void send(Result<std::pair<std::size_t, store::MediaAssetRecord>> outcome) {
    std::lock_guard lock(mutex);
    outcomes.push_back(std::move(outcome));
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex);
      --senders;
    }
    ready.notify_all();
  }
  // The next outcome, or nothing once every sender is gone and nothing is left.
  std::optional<Result<std::pair<std::size_t, store::MediaAssetRecord>>> receive() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !outcomes.empty() || senders == 0; });
    if (outcomes.empty()) return std::nullopt;
    auto outcome = std::move(outcomes.front());
    outcomes.pop_front();
    return outcome;
  }
};

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

ImageRequestFields read_image_request_fields(const Json& payload) {
  return image_request_fields(read_image_call_wire(payload));
}

const Json& image_node_of_answer(const Json& answer) {
  if (answer.is_object()) {
    auto data = answer.find("data");
    if (data != answer.end() && data->is_array() && !data->empty()) return data->front();
    for (const char* key : {"result", "output", "predictions"}) {
      auto it = answer.find(key);
      if (it != answer.end()) return *it;
    }
  }
  return answer;
}

Result<ImageGenerationExecutionResult> generate_image_assets(AppState& state, const Json& payload,
                                                             const ImageGenerationOwningJob* owning_job) {
  const ImageCallWire wire = read_image_call_wire(payload);
  const std::vector<PlannedImageGenerationItem> items = compile_plan_items(wire);
  const std::int64_t count = items.empty() ? plain_image_count(wire) : static_cast<std::int64_t>(items.size());
  const ImageRequestFields fields = image_request_fields(wire);

  auto settings = projected_generation_settings(state);
  if (!settings) return fail(settings.error());
  const auto route = media_generation::resolve_image_generation_settings_with_override(*settings, &payload);
  const bool allow_fallback = wire.allow_placeholder_fallback == Json(true);
  auto root = workspace::media_root(state);
  if (!root) return fail(root.error());

  ImageGenerationExecutionResult result;
  result.title = fields.request.title;
  result.prompt = fields.request.prompt;
  result.project_id = fields.request.project_id;
  result.used_configured_endpoint = route.has_value();

  // A plan with a single usable item is a plain request of one image with the
  // request's own prompt.
  auto records = items.size() >= 2
                     ? generate_planned_image_batch(state, payload, items, fields, route, *root, allow_fallback,
                                                    owning_job)
                     : generate_plain_images(state, payload, fields, count, route, *root, allow_fallback,
                                             owning_job);
  if (!records) return fail(records.error());
  result.assets = std::move(*records);
  return result;
}

Result<media_runtime::GeneratedImageAssets> generate_job_image_assets(AppState& state, const Json& request,
                                                                      const state::AppHandle& app,
                                                                      const media_runtime::LoadedJob& job) {
  const ImageGenerationOwningJob owning_job{app, job};
  auto result = generate_image_assets(state, request, &owning_job);
  if (!result) return fail(result.error());
  return media_runtime::GeneratedImageAssets{std::move(result->assets)};
}

Result<std::vector<store::MediaAssetRecord>> generate_planned_image_batch(
    AppState& state, const Json& payload, const std::vector<PlannedImageGenerationItem>& items,
    const ImageRequestFields& fields, const std::optional<media_generation::ImageGenerationSettings>& route,
    const fs::path& media_root, bool allow_placeholder_fallback, const ImageGenerationOwningJob* owning_job) {
  emit_image_generation_log(state, fmt::format("[image-gen] batch:start count={} mode={} refs={}", items.size(),
                                               fields.generation_mode, fields.reference_count));
  const std::int64_t batch_start = generated_image_stamp();
  const std::size_t total = items.size();

  if (!route) {
    if (!allow_placeholder_fallback) return fail(kMissingImageRoute);
    std::vector<store::MediaAssetRecord> records;
    for (std::size_t position = 0; position < total; ++position) {
      const PlannedImageGenerationItem& item = items[position];
      auto title = build_generated_image_title(fields.request.title, item.title, item.prompt, position, total);
      GeneratedImageFields record_fields = fields.request;
      record_fields.title = title;
      record_fields.prompt = item.prompt;
      auto record = write_placeholder_image_asset(media_root, batch_start, position + 1, title, item.prompt,
                                                  record_fields);
      if (!record) return fail(record.error());
      if (auto reported = report_to_owning_job(owning_job, *record, position + 1, total); !reported) {
        return fail(reported.error());
      }
      records.push_back(std::move(*record));
    }
    return records;
  }

  PlannedImageItemContext context;
  context.batch_start_ms = batch_start;
  context.endpoint = route->endpoint;
  context.api_key = route->api_key;
  context.model = fields.request.model.value_or(route->model);
  context.provider = fields.request.provider.value_or(route->provider);
  context.provider_template = fields.request.provider_template.value_or(route->provider_template);
  context.request = fields.request;
  context.request.model = context.model;
  context.request.provider = context.provider;
  context.request.provider_template = context.provider_template;
  context.allow_placeholder_fallback = allow_placeholder_fallback;

  std::vector<std::pair<std::size_t, store::MediaAssetRecord>> collected;
  for (std::size_t wave_start = 0; wave_start < total; wave_start += kPlannedWaveSize) {
    const std::size_t wave_end = std::min(total, wave_start + kPlannedWaveSize);
    auto channel = std::make_shared<PlannedWaveChannel>();
    channel->senders = wave_end - wave_start;
    std::vector<std::future<void>> tasks;
    for (std::size_t position = wave_start; position < wave_end; ++position) {
      tasks.push_back(base::spawn_blocking([channel, payload, media_root, position, total, item = items[position],
                                      context] {
        // The sending end is dropped however the task ends, so the receiver never waits
        // for a task that is gone.
        struct SenderGuard {
          PlannedWaveChannel& channel;
          ~SenderGuard() { channel.drop_sender(); }
        } guard{*channel};
        channel->send(execute_planned_image_generation_item(payload, media_root, position, total, item, context));
      }));
    }

    // Kept whole, with its facts: the job decides by them whether to ask again.
    std::optional<Error> first_error;
    for (std::size_t received = 0; received < tasks.size(); ++received) {
      auto outcome = channel->receive();
      if (!outcome) break;
      if (!*outcome) {
        if (!first_error) first_error = std::move(outcome->error());
        continue;
      }
      // The job sees its images in completion order, each under its own number. After
      // a failed report the wave's tasks are no longer awaited; they finish on their own.
      auto& [position, record] = **outcome;
      if (auto reported = report_to_owning_job(owning_job, record, position + 1, total); !reported) {
        return fail(reported.error());
      }
      collected.push_back(std::move(**outcome));
    }
    for (auto& task : tasks) {
      try {
        task.get();
      } catch (...) {
        return fail(fmt::format("planned image batch worker failed: {}", exception_text(std::current_exception())));
      }
    }
    if (first_error) return fail(std::move(*first_error));
  }

  std::sort(collected.begin(), collected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<store::MediaAssetRecord> records;
  records.reserve(collected.size());
  for (auto& [position, record] : collected) records.push_back(std::move(record));
  return records;
}

Result<std::pair<std::size_t, store::MediaAssetRecord>> execute_planned_image_generation_item(
    const Json& payload, const fs::path& media_root, std::size_t position, std::size_t total,
    const PlannedImageGenerationItem& item, const PlannedImageItemContext& context) {
  auto title = build_generated_image_title(context.request.title, item.title, item.prompt, position, total);
  GeneratedImageFields record_fields = context.request;
  record_fields.title = title;
  record_fields.prompt = item.prompt;
  const std::size_t number = position + 1;
  auto answer = media_generation::run_image_generation_request(context.endpoint, context.api_key, context.model,
                                                               context.provider, context.provider_template,
                                                               planned_item_request(payload, item));
  Result<store::MediaAssetRecord> record = fail(std::string());
  if (!answer) {
    if (!context.allow_placeholder_fallback) {
      return fail(Error(fmt::format("图片 {} 生成请求失败：{}", number, answer.error()), answer.error()));
    }
    record = write_placeholder_image_asset(media_root, context.batch_start_ms, number, title, item.prompt,
                                           record_fields);
    if (!record) return fail(record.error());
  } else {
    // A planned item never falls back after a failed write: the provider did answer.
    record = write_provider_image_asset(media_root, context.batch_start_ms, number, image_node_of_answer(*answer),
                                        record_fields, context.endpoint);
    if (!record) return fail(fmt::format("图片 {} 生成结果写入失败：{}", number, record.error()));
  }
  return std::pair{position, std::move(*record)};
}

}  // namespace vantor::commands::generation
