#include "library/cover_generation.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/settings_projection.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "helpers/manuscript_package_paths.h"
#include "http_utils/error_details.h"
#include "library/media_catalog.h"
#include "media_generation/generation_settings.h"
#include "media_generation/image_generation.h"
#include "media_generation/media_transfer.h"
#include "media_generation/openai_images.h"
#include "media_generation/response_readers.h"
#include "persistence/store_access.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "runtime/work_items.h"
#include "state/app_state.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor::library {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCoverAspectRatio = "3:4";
constexpr std::string_view kPlaceholderAccent = "#F2B544";
constexpr std::size_t kPlaceholderSubtitleChars = 48;
constexpr std::string_view kMissingProviderError = "封面生成未执行：请先在设置中配置生图 Endpoint、API Key 和模型。";
constexpr std::string_view kConfiguredSummary = "Vantor 已通过已配置图片 endpoint 生成封面。";
constexpr std::string_view kPlaceholderSummary =
    "Vantor 已保存封面生成请求；当前缺少图片 endpoint 配置，仅生成了本地占位方案。";

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) text += separator;
    text += parts[index];
  }
  return text;
}

// "{type}：{text}" for each title.
std::vector<std::string> title_items(const std::vector<CoverTitle>& titles) {
  std::vector<std::string> items;
  for (const CoverTitle& title : titles) items.push_back(fmt::format("{}：{}", title.type, title.text));
  return items;
}

// The fields every cover of one request shares.
struct CoverRequest {
  std::int64_t count = 1;
  std::optional<std::string> template_name;
  std::optional<std::string> provider;
  std::optional<std::string> provider_template;
  std::optional<std::string> model;
  std::optional<std::string> quality;
  std::string prompt;
  bool allow_placeholder = false;
};

CoverRequest cover_request_of(const CoverGenerationRequest& given) {
  CoverRequest request;
  request.count = given.count;
  request.template_name = given.template_name;
  request.provider = given.provider;
  request.provider_template = given.provider_template;
  request.model = given.model;
  request.quality = given.quality;
  request.prompt = build_cover_generation_prompt(given);
  request.allow_placeholder = given.allow_placeholder_fallback;
  return request;
}

// The route's own keys as the image settings resolution reads them.
Json override_object(const ai_model_manager::ModelOverrides& overrides) {
  Json object = Json::object();
  const auto put = [&object](const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
  };
  put("runtimeMode", overrides.runtime_mode);
  put("sourceId", overrides.source_id);
  put("presetId", overrides.preset_id);
  put("baseURL", overrides.base_url);
  put("apiKey", overrides.api_key);
  put("modelName", overrides.model);
  put("protocol", overrides.protocol);
  put("reasoningEffort", overrides.reasoning_effort);
  put("providerTemplate", overrides.provider_template);
  put("provider", overrides.provider);
  return object;
}

store::CoverAssetRecord cover_record(const CoverRequest& request, std::string title, const std::string& relative_path,
                              const fs::path& full_path) {
  store::CoverAssetRecord record;
  record.id = make_id("cover");
  record.title = std::move(title);
  record.template_name = request.template_name;
  record.prompt = request.prompt;
  // Only what the request named is stored, not what the settings resolved to.
  record.provider = request.provider;
  record.provider_template = request.provider_template;
  record.model = request.model;
  record.aspect_ratio = std::string(kCoverAspectRatio);
  record.quality = request.quality;
  record.relative_path = relative_path;
  record.preview_url = helpers::file_url_for_path(full_path);
  record.exists = true;
  record.updated_at = now_iso();
  return record;
}

Result<void> write_placeholder(const CoverRequest& request, const fs::path& full_path, const std::string& title) {
  return workspace::write_placeholder_svg(full_path, title, take_chars(request.prompt, kPlaceholderSubtitleChars),
                               kPlaceholderAccent);
}

// Makes one cover's file through the provider; with the placeholder allowed, a failed
// request or write becomes a placeholder card instead of the request's error.
Result<void> generate_one_cover(AppState& state, const CoverRequest& request, const CoverGenerationRequest& given,
                                const media_generation::ImageGenerationSettings& settings, const fs::path& full_path,
                                const std::string& title) {
  const std::string& model = request.model ? *request.model : settings.model;
  const std::string& provider = request.provider ? *request.provider : settings.provider;
  const std::string& provider_template =
      request.provider_template ? *request.provider_template : settings.provider_template;
  const std::string endpoint = http_utils::redact_url_key_param(settings.endpoint);
  append_debug_log_state(state, fmt::format("[cover-gen] request:start endpoint={} provider={} template={} model={} title={}",
                                            endpoint, provider, provider_template, model, title));
  const auto image_request =
      media_generation::read_image_generation_request(build_cover_generation_request_payload(given, request.prompt));
  auto reply = media_generation::run_image_generation_request(settings.endpoint, settings.api_key, model, provider,
                                                              provider_template, image_request);
  if (!reply) {
    append_debug_log_state(state,
                           fmt::format("[cover-gen] request:error endpoint={} provider={} template={} model={} error={}",
                                       endpoint, provider, provider_template, model, reply.error()));
    if (!request.allow_placeholder) return fail(fmt::format("封面生成请求失败：{}", reply.error()));
    return write_placeholder(request, full_path, title);
  }
  auto written = media_generation::write_generated_image_asset(
      full_path, media_generation::extract_first_media_result(*reply), settings.endpoint);
  if (!written) {
    append_debug_log_state(state, fmt::format("[cover-gen] asset:write-error path={} error={}", full_path.string(),
                                              written.error()));
    if (!request.allow_placeholder) return fail(fmt::format("封面生成结果写入失败：{}", written.error()));
    return write_placeholder(request, full_path, title);
  }
  append_debug_log_state(state, fmt::format("[cover-gen] request:ok path={} provider={} template={} model={}",
                                            full_path.string(), provider, provider_template, model));
  return {};
}

// The stored settings as the signed-in account's runtime sees them (its live session and
// cached cloud data): what the image provider's settings are resolved from.
Result<Json> projected_settings(AppState& state) {
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  return auth::runtime_slot(state).with(
      [&](const auth::AuthRuntimeState& runtime) { return auth::project_settings_for_runtime(*settings, runtime); },
      auth::kAuthRuntimePoisoned);
}

struct CoverTitleWire {
  std::optional<std::string> text;
  std::optional<std::string> type;
};

struct CoverGenerationWire {
  std::optional<std::int64_t> count;
  std::optional<std::string> template_name;
  std::optional<std::string> provider;
  std::optional<std::string> provider_template;
  std::optional<std::string> model;
  std::optional<std::string> quality;
  std::optional<std::vector<CoverTitleWire>> titles;
  std::optional<std::string> title_mode;
  std::optional<std::string> title_prompt;
  std::optional<std::string> title_guide;
  std::optional<std::string> style_hint;
  std::optional<CoverPromptSwitches> prompt_switches;
  std::optional<std::string> template_image;
  std::optional<std::string> base_image;
  std::optional<std::vector<std::string>> reference_images;
  std::optional<bool> allow_placeholder_fallback;
  std::optional<std::string> prompt;
  // The route's keys under every spelling the other generation channels take.
  std::optional<std::string> runtime_mode;
  std::optional<std::string> runtime_mode_snake;
  std::optional<std::string> source_id;
  std::optional<std::string> source_id_snake;
  std::optional<std::string> preset_id;
  std::optional<std::string> preset_id_snake;
  std::optional<std::string> base_url_upper;
  std::optional<std::string> base_url;
  std::optional<std::string> base_url_snake;
  std::optional<std::string> api_key;
  std::optional<std::string> api_key_snake;
  std::optional<std::string> model_name;
  std::optional<std::string> model_name_snake;
  std::optional<std::string> protocol;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> reasoning_effort_snake;
  std::optional<std::string> provider_template_snake;
};

}  // namespace

}  // namespace vantor::library

namespace vantor {

VANTOR_RECORD(library::CoverTitleWire, "CoverTitle",
    optional("text", &library::CoverTitleWire::text), optional("type", &library::CoverTitleWire::type));

VANTOR_RECORD(library::CoverPromptSwitches, "CoverPromptSwitches",
    optional("learnTypography", &R::learn_typography), optional("learnColorMood", &R::learn_color_mood),
    optional("beautifyFace", &R::beautify_face), optional("replaceBackground", &R::replace_background));

VANTOR_RECORD(library::CoverGenerationWire, "CoverGenerationRequest",
    optional("count", &R::count), optional("templateName", &R::template_name),
    optional("provider", &R::provider), optional("providerTemplate", &R::provider_template),
    optional("model", &R::model), optional("quality", &R::quality), optional("titles", &R::titles),
    optional("titleMode", &R::title_mode), optional("titlePrompt", &R::title_prompt),
    optional("titleGuide", &R::title_guide), optional("styleHint", &R::style_hint),
    optional("promptSwitches", &R::prompt_switches), optional("templateImage", &R::template_image),
    optional("baseImage", &R::base_image), optional("referenceImages", &R::reference_images),
    optional("allowPlaceholderFallback", &R::allow_placeholder_fallback), optional("prompt", &R::prompt),
    optional("runtimeMode", &R::runtime_mode), optional("runtime_mode", &R::runtime_mode_snake),
    optional("sourceId", &R::source_id), optional("source_id", &R::source_id_snake),
    optional("presetId", &R::preset_id), optional("preset_id", &R::preset_id_snake),
    optional("baseURL", &R::base_url_upper), optional("baseUrl", &R::base_url),
    optional("base_url", &R::base_url_snake), optional("apiKey", &R::api_key),
    optional("api_key", &R::api_key_snake), optional("modelName", &R::model_name),
    optional("model_name", &R::model_name_snake), optional("protocol", &R::protocol),
    optional("reasoningEffort", &R::reasoning_effort),
    optional("reasoning_effort", &R::reasoning_effort_snake),
    optional("provider_template", &R::provider_template_snake));

}  // namespace vantor

namespace vantor::library {

namespace {

std::optional<std::string> first_text(std::initializer_list<const std::optional<std::string>*> texts) {
  for (const auto* text : texts) {
    if (auto trimmed = normalize_optional_string(*text)) return trimmed;
  }
  return std::nullopt;
}

}  // namespace

Result<CoverGenerationRequest> read_cover_generation_request(const Json& payload) {
  auto wire = record_io::read_payload_request<CoverGenerationWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  CoverGenerationRequest request;
  request.count = std::clamp<std::int64_t>(wire->count.value_or(1), 1, 4);
  request.template_name = normalize_optional_string(wire->template_name);
  request.provider = normalize_optional_string(wire->provider);
  request.provider_template = normalize_optional_string(wire->provider_template);
  request.model = normalize_optional_string(wire->model);
  request.quality = normalize_optional_string(wire->quality);
  if (wire->titles) {
    for (const CoverTitleWire& title : *wire->titles) {
      auto text = normalize_optional_string(title.text);
      if (!text) continue;
      request.titles.push_back({std::move(*text), normalize_optional_string(title.type).value_or("main")});
    }
  }
  request.prompt_title_mode = normalize_optional_string(wire->title_mode) == "prompt";
  request.title_prompt = normalize_optional_string(wire->title_prompt);
  request.title_guide = normalize_optional_string(wire->title_guide);
  request.style_hint = normalize_optional_string(wire->style_hint);
  if (wire->prompt_switches) request.prompt_switches = *wire->prompt_switches;
  request.template_image = normalize_optional_string(wire->template_image);
  request.base_image = normalize_optional_string(wire->base_image);
  if (wire->reference_images) {
    for (const std::string& image : *wire->reference_images) {
      if (auto trimmed = normalize_optional_string(image)) request.reference_images.push_back(std::move(*trimmed));
    }
  }
  request.allow_placeholder_fallback = wire->allow_placeholder_fallback.value_or(false);

  ai_model_manager::ModelOverrides& route = request.overrides;
  // The runtime mode is kept as given; "runtime_mode" counts only without "runtimeMode".
  route.runtime_mode = wire->runtime_mode ? wire->runtime_mode : wire->runtime_mode_snake;
  route.source_id = first_text({&wire->source_id, &wire->source_id_snake});
  route.preset_id = first_text({&wire->preset_id, &wire->preset_id_snake});
  route.base_url = first_text({&wire->base_url_upper, &wire->base_url, &wire->base_url_snake});
  route.api_key = first_text({&wire->api_key, &wire->api_key_snake});
  route.model = first_text({&wire->model_name, &wire->model_name_snake, &wire->model});
  route.protocol = first_text({&wire->protocol});
  route.reasoning_effort = first_text({&wire->reasoning_effort, &wire->reasoning_effort_snake});
  route.provider_template = first_text({&wire->provider_template, &wire->provider_template_snake});
  route.provider = first_text({&wire->provider});
  return request;
}

std::string build_cover_generation_prompt(const CoverGenerationRequest& request) {
  std::vector<std::string> lines{
      "你要生成一张适合中文内容平台信息流点击的封面图。",
      "画面比例固定为 3:4，标题区域必须清晰、可读、适合直接作为封面文案。",
      "不要出现提示词原文、排版说明、水印、AI 字样或调试文字。",
  };
  const bool has_template = request.template_image.has_value();
  const bool has_base = request.base_image.has_value();
  if (has_template && has_base) {
    lines.emplace_back("参考图顺序必须按以下规则理解：图1是我想学习的封面图风格，图2是需要被改造成封面的底图。");
    lines.emplace_back("请保留图2的核心主体、真实内容和空间关系，把图2做成和图1一样风格的中文封面图。");
  } else if (has_template) {
    lines.emplace_back(
        "当前只提供了 1 张参考图：图1是封面风格参考，请学习它的构图、标题层级、字体气质、色彩氛围和信息密度，但不要照抄具体文案。");
    lines.emplace_back("请根据用户给出的标题或标题方向重新生成一张完整中文封面。");
  } else if (has_base) {
    lines.emplace_back("当前只提供了 1 张参考图：图1是需要被改造成封面的底图。");
    lines.emplace_back("请保留图1的核心主体、真实内容和空间关系，在此基础上补足封面级标题排版、视觉焦点和信息流点击感。");
  } else {
    lines.emplace_back("当前没有参考图，请直接根据标题、标题方向和风格要求生成一张完整中文封面。");
    lines.emplace_back("画面需要有明确主体、清晰视觉焦点和适合信息流点击的封面构图。");
  }
  if (const auto& template_name = request.template_name) {
    lines.push_back(fmt::format("当前使用模板：{}。", *template_name));
  }
  if (request.prompt_title_mode) {
    lines.emplace_back(
        "标题生成方式：用户不直接给标题，你需要先判断最适合写在封面上的主标题、副标题、角标或标签词，再把它们自然排进画面。");
    if (const auto& title_prompt = request.title_prompt) {
      lines.push_back(fmt::format("用户给你的标题方向与要求：{}", *title_prompt));
      lines.emplace_back("不要整段照抄上面的说明，要提炼成短句、强记忆点、适合封面点击的中文文案。");
    }
  } else if (const auto items = title_items(request.titles); !items.empty()) {
    lines.push_back("标题生成方式：优先使用并忠实体现以下标题组，不要随意偏离核心信息。" + joined(items, " / "));
  }
  if (const auto& guide = request.title_guide) lines.push_back(fmt::format("标题风格参考：{}", *guide));
  if (const auto& hint = request.style_hint) lines.push_back(fmt::format("模板风格参考：{}", *hint));

  std::vector<std::string> constraints;
  if (has_template) {
    const CoverPromptSwitches& switches = request.prompt_switches;
    if (switches.learn_typography != false) {
      constraints.emplace_back("尽量学习模板图的标题字体、字重、描边、阴影和排版节奏");
    }
    if (switches.learn_color_mood != false) {
      constraints.emplace_back("尽量学习模板图的主辅色与整体色彩氛围");
    }
  }
  if (request.prompt_switches.beautify_face == true) constraints.emplace_back("人物允许轻度自然美颜，但不能失真");
  if (request.prompt_switches.replace_background == true) {
    constraints.emplace_back("允许在不破坏主体的前提下重绘或替换背景");
  }
  if (!constraints.empty()) lines.push_back(fmt::format("额外生成约束：{}。", joined(constraints, "；")));
  return joined(lines, "\n");
}

Json build_cover_generation_request_payload(const CoverGenerationRequest& request, const std::string& prompt) {
  std::vector<std::string> references;
  const auto add = [&references](const std::optional<std::string>& image) {
    // A repeat right after its twin adds nothing; one further away stays.
    if (image && (references.empty() || references.back() != *image)) references.push_back(*image);
  };
  add(request.template_image);
  add(request.base_image);
  for (const std::string& image : request.reference_images) add(image);
  constexpr std::size_t kKept = media_generation::kMaxReferenceImages;
  if (references.size() > kKept) references.resize(kKept);

  const auto& quality = request.quality;
  Json image_request = {{"prompt", prompt},
                        {"count", 1},
                        {"quality", quality ? Json(*quality) : Json(nullptr)},
                        {"aspectRatio", std::string(kCoverAspectRatio)}};
  if (!references.empty()) {
    image_request["generationMode"] = "reference-guided";
    image_request["referenceImages"] = references;
  }
  return image_request;
}

Result<Json> generate_covers(const state::AppHandle&, AppState& state, const CoverGenerationRequest& given) {
  const CoverRequest request = cover_request_of(given);

  auto projected = projected_settings(state);
  if (!projected) return fail(projected.error());
  const Json route = override_object(given.overrides);
  // A stored key goes only to the origin it was saved with.
  if (auto checked = media_generation::check_request_endpoint(*projected, &route,
                                                              media_generation::GenerationEndpointKind::image);
      !checked) {
    return fail(checked.error());
  }
  const auto image_settings = media_generation::resolve_image_generation_settings_with_override(*projected, &route);

  std::vector<store::CoverAssetRecord> records;
  for (std::int64_t index = 1; index <= request.count; ++index) {
    // unique_ms keeps two requests in the same millisecond from writing the same file.
    const std::string file_name = fmt::format("cover-{}-{}.png", unique_ms(), index);
    const std::string relative_path = "generated/" + file_name;
    auto root = workspace::cover_root(state);
    if (!root) return fail(root.error());
    const fs::path full_path = *root / "generated" / file_name;
    std::string title = request.template_name.value_or("Cover");
    if (request.count > 1) title += fmt::format(" {}", index);

    if (!image_settings) {
      if (!request.allow_placeholder) {
        append_debug_log_state(state, fmt::format("[cover-gen] missing provider config title={}", title));
        return fail(std::string(kMissingProviderError));
      }
      if (auto written = write_placeholder(request, full_path, title); !written) return fail(written.error());
    } else if (auto made = generate_one_cover(state, request, given, *image_settings, full_path, title); !made) {
      return fail(made.error());
    }
    records.push_back(cover_record(request, std::move(title), relative_path, full_path));
  }

  store::WorkItemRecord work_item =
      create_work_item("cover-generation", request.template_name.value_or("封面生成"),
                       std::string(image_settings ? kConfiguredSummary : kPlaceholderSummary), request.prompt, Json(), 2);
  auto recorded = persistence::with_store_mut(state, [&](store::AppStore& store) {
    store.cover_assets.insert(store.cover_assets.end(), records.begin(), records.end());
    store.work_items.push_back(std::move(work_item));
  });
  if (!recorded) return fail(recorded.error());
  if (auto catalogue = persist_cover_workspace_catalog(state); !catalogue) return fail(catalogue.error());

  Json assets = Json::array();
  for (const store::CoverAssetRecord& record : records) assets.push_back(record_io::to_value(record));
  return Json{{"assets", std::move(assets)}, {"success", true}};
}

}  // namespace vantor::library
