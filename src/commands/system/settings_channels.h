#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The settings channels: the read view of the stored settings and the save that merges
// a partial settings object into the store and carries it through (model configuration
// file, workspace folder, warm cache, "settings:updated", visual backfill).
namespace vantor::commands::system {

// What a caller other than the user sees in place of a secret.
inline constexpr std::string_view kMaskedSecretText = "********";

// "db:get-settings": the stored settings with the sign-in session and cached cloud data
// projected in, round-tripped through the model configuration and with the default
// route's keys derived. The store is not changed. Callers other than the front end and
// the program itself get the secrets masked (see masked_settings_view).
Result<Json> settings_view(AppState& state, ChannelCaller caller);

// The view with every secret a model or an outside program must not read replaced by
// kMaskedSecretText: keys ending in "_key", the sign-in sessions
// ("vantor_auth_session_json", "vantor_auth_sessions_json") and the "apiKey"/"key" of
// each source in "ai_sources_json". Empty and null values stay as they are.
Json masked_settings_view(Json settings);

// The refusal of a save by the agent or the local listener that would change an
// endpoint, a base URL, a key, a command, how commands are confined or the workspace
// folder (the changed keys follow in brackets).
inline constexpr std::string_view kUserOnlySettingsRefused =
    "settings from the agent or an outside program cannot change an endpoint, a key or a command of a source, server "
    "or channel, how commands are confined or the workspace folder; ask the user to change them in the app's settings";

// "db:save-settings": {"success": true} once the model configuration file and the store
// file hold the merged settings; else the error text of the write that failed, with the
// settings as they were before the save. A payload that is not an object is refused. Masked
// secrets written back by a caller other than the user keep their stored values; a save
// of theirs that changes a user-only setting is refused whole (kUserOnlySettingsRefused,
// of kind `refused`).
Result<Json> save_settings(const state::AppHandle& app, AppState& state, const Json& payload,
                           ChannelCaller caller);

// The stored settings with the payload's keys set (never "vantor_auth_session_json";
// nothing removed), the default route's keys derived, the first AI-route change stamped
// in "ai_model_defaults_initialized_at", and the two visual switches turned on.
Json merged_settings_payload(const Json& stored, const Json& payload);

// Copies the default source's base address, key and model into "api_endpoint",
// "api_key" and "model_name", and its key into a blank "video_api_key". Leaves the
// settings alone when "ai_sources_json" is unusable or names no default source.
void normalize_default_ai_route_settings(Json& settings);

// True when the save asks for a visual backfill of the knowledge index: the boolean
// "visual_index_enabled" when given, else any key beginning with "visual_index_".
bool payload_requests_visual_index_backfill(const Json& payload);

}  // namespace vantor::commands::system
