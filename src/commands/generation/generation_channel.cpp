#include "commands/generation/generation_channel.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/settings_projection.h"
#include "base/payload.h"
#include "commands/generation/direct_video.h"
#include "commands/generation/image_generation.h"
#include "library/media_catalog.h"
#include "media_runtime/compat_generate.h"
#include "persistence/store_access.h"
#include "persistence/store_reads.h"
#include "record_io/codec.h"
#include "runtime/work_items.h"
#include "state/app_state.h"
#include "voice_service/voice_config.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::commands::generation {
namespace {

// Whether the request asks to be served on the caller's thread, as given.
struct BypassWire {
  Json runtime_bypass = Json::value_t::discarded;
};

}  // namespace
}  // namespace vantor::commands::generation

namespace vantor {

VANTOR_RECORD(commands::generation::BypassWire, "BypassWire", defaulted("runtimeBypass", &R::runtime_bypass));

}  // namespace vantor

namespace vantor::commands::generation {

namespace {

constexpr std::string_view kImageChannel = "image-gen:generate";
constexpr std::string_view kVideoChannel = "video-gen:generate";

// Only the JSON boolean true bypasses the queue; the rest of the request is the
// generation's own content and is not read here.
bool runtime_bypass(const Json& payload) {
  if (!payload.is_object()) return false;
  BypassWire wire;
  std::string error;
  (void)record_io::read_record_value_impl(Json(payload), wire, error);
  return wire.runtime_bypass == Json(true);
}

std::string work_item_summary(bool used_configured_endpoint) {
  return used_configured_endpoint ? "Vantor 已通过已配置 endpoint 执行真实生成。"
                                  : "Vantor 已保存生成请求；当前缺少可用 provider 配置，仅生成了本地占位产物。";
}

Result<Json> generate_images_directly(AppState& state, const Json& payload) {
  auto result = generate_image_assets(state, payload);
  if (!result) return fail(result.error());
  GenerationRecordInputs inputs{result->title, result->prompt, result->project_id, result->used_configured_endpoint,
                                true};
  return record_generated_media(state, kImageChannel, std::move(result->assets), inputs);
}

Result<Json> generate_videos_directly(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto result = generate_videos_direct(app, state, payload);
  if (!result) return fail(result.error());
  GenerationRecordInputs inputs{result->title, result->prompt, result->project_id, result->used_configured_endpoint,
                                false};
  return record_generated_media(state, kVideoChannel, std::move(result->assets), inputs);
}

}  // namespace

Result<Json> record_generated_media(AppState& state, std::string_view channel, std::vector<store::MediaAssetRecord> assets,
                                    const GenerationRecordInputs& inputs) {
  const bool image = channel == kImageChannel;
  Json metadata;
  if (inputs.project_id) {
    metadata = Json{{"generationChannel", channel},
                    {"projectId", *inputs.project_id},
                    {"usedConfiguredEndpoint", inputs.used_configured_endpoint}};
    if (inputs.count_assets) metadata["batchCount"] = assets.size();
  }
  store::WorkItemRecord item = create_work_item(image ? "image-generation" : "video-generation",
                                         inputs.title.value_or(image ? "图片生成" : "视频生成"),
                                         *normalize_optional_string(work_item_summary(inputs.used_configured_endpoint)),
                                         inputs.prompt.value_or(""), std::move(metadata), 2);
  if (!inputs.prompt) item.description.reset();

  Json answer_assets = Json::array();
  for (const store::MediaAssetRecord& asset : assets) answer_assets.push_back(record_io::to_value(asset));

  // The catalogue is rewritten from the store below: assets a killed run left only in
  // the catalogue are folded in first, or that write would drop them.
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto stored = persistence::with_store_mut(state, [&](store::AppStore& store) {
    store.media_assets.insert(store.media_assets.end(), assets.begin(), assets.end());
    store.work_items.push_back(std::move(item));
  });
  if (!stored) return fail(stored.error());
  if (auto written = vantor::library::persist_media_workspace_catalog(state); !written) return fail(written.error());

  return Json{{"assets", std::move(answer_assets)},
              {"kind", image ? "generated-images" : "generated-videos"},
              {"success", true}};
}

Result<void> check_generation_request_target(AppState& state, const Json& payload,
                                             media_generation::GenerationEndpointKind kind, ChannelCaller caller) {
  const Json* overrides = payload.is_object() ? &payload : nullptr;
  if (caller == ChannelCaller::agent && media_generation::override_names_endpoint_or_key(overrides)) {
    return fail(std::string(media_generation::kAgentEndpointOverride));
  }
  auto projected = projected_generation_settings(state);
  if (!projected) return fail(projected.error());
  return media_generation::check_request_endpoint(*projected, overrides, kind);
}

Result<void> check_voice_request_target(AppState& state, const voice_service::VoiceGatewayFields& gateway,
                                        ChannelCaller caller) {
  if (caller == ChannelCaller::agent && voice_service::voice_request_names_endpoint_or_key(gateway)) {
    return fail(std::string(media_generation::kAgentEndpointOverride));
  }
  auto settings = persistence::read_settings(state);
  if (!settings) return fail(settings.error());
  return voice_service::check_voice_request_endpoint(*settings, gateway);
}

Result<Json> projected_generation_settings(AppState& state) {
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  return auth::runtime_slot(state).with(
      [&](const auth::AuthRuntimeState& runtime) { return auth::project_settings_for_runtime(*settings, runtime); },
      auth::kAuthRuntimePoisoned);
}

ChannelOutcome handle_generation_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  const std::string_view channel = call.channel;
  const Json& payload = call.payload;
  if (channel != kImageChannel && channel != kVideoChannel) return ChannelOutcome::not_mine();
  const auto kind = channel == kImageChannel ? media_generation::GenerationEndpointKind::image
                                             : media_generation::GenerationEndpointKind::video;
  if (auto checked = check_generation_request_target(state, payload, kind, call.caller); !checked) {
    return ChannelOutcome::error(checked.error());
  }
  if (!runtime_bypass(payload)) {
    return ChannelOutcome::from(
        media_runtime::compat_generate_and_wait(app, state, channel, media_runtime::read_media_job_submission(payload)));
  }
  if (channel == kImageChannel) return ChannelOutcome::from(generate_images_directly(state, payload));
  return ChannelOutcome::from(generate_videos_directly(app, state, payload));
}

}  // namespace vantor::commands::generation
