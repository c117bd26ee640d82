// src/commands/generation/generation_channel.h
//
// "image-gen:generate" and "video-gen:generate": by default the request becomes a media
// job that the caller's thread waits for; a payload whose "runtimeBypass" is the JSON
// boolean true is served directly on the caller's thread, its new assets and one
// finished work item recorded in the store and the media catalogue rewritten.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "media_generation/generation_settings.h"
#include "state/app_handle.h"
#include "store/media_asset_records.h"
#include "voice_service/requests.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::generation {

// What the direct paths record besides the assets, for the one work item of a call.
struct GenerationRecordInputs {
  std::optional<std::string> title;
  std::optional<std::string> prompt;
  std::optional<std::string> project_id;
  bool used_configured_endpoint = false;
  bool count_assets = false;  // the image path's metadata carries "batchCount"
};

// NotMine for any name but the two (whole, case-sensitive); else the answer or error
// text. Blocks until the media is done or has failed. The request's target is checked
// first (check_generation_request_target).
ChannelOutcome handle_generation_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// Where an image or video request may send a stored key. The agent never names an
// endpoint or a key (any spelling the route resolution takes);
// anyone else naming an endpoint on another origin than the stored key's must bring a
// key of their own. The settings are those provider calls use (the signed-in cloud
// session projected in).
Result<void> check_generation_request_target(AppState& state, const Json& payload,
                                             media_generation::GenerationEndpointKind kind, ChannelCaller caller);

// The same rule for speech and voice-clone requests, over the settings the voice gateway
// resolves from; the endpoint spellings are the gateway's ("endpoint" among them).
Result<void> check_voice_request_target(AppState& state, const voice_service::VoiceGatewayFields& gateway,
                                        ChannelCaller caller);

// The settings with the signed-in cloud session projected in, as every provider call
// sees them; read once per call.
Result<Json> projected_generation_settings(AppState& state);

// The direct paths' shared ending: the assets and the work item appended under the store
// lock, the media catalogue rewritten, and {"assets", "kind", "success": true}.
Result<Json> record_generated_media(AppState& state, std::string_view channel, std::vector<store::MediaAssetRecord> assets,
                                    const GenerationRecordInputs& inputs);

}  // namespace vantor::commands::generation
