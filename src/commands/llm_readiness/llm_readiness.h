// src/commands/llm_readiness/llm_readiness.h
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai_model_manager/store_access.h"
#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor::commands::llm_readiness {

// What the readiness channels need of the application state.
struct LlmReadinessContext {
  ai_model_manager::SettingsStoreAccess store;
  // Holds the sign-in runtime's lock while `judge` runs on a copy of `settings` into
  // which the live cloud session was projected; fails with "Auth runtime lock is
  // poisoned" when that lock is. Unset: `judge` sees the settings as they are.
  std::function<Result<Json>(const Json& settings, const std::function<Json(const Json& projected)>& judge)>
      with_projected_settings;
  // Rebuilds the runtime warm state of one runtime mode; its outcome is ignored.
  std::function<void(std::string_view runtime_mode)> refresh_runtime_warm;
};

// "llm-readiness:configure-custom-source" as the setup page sends it: texts trimmed, a
// blank one counts as missing.
struct CustomSourceRequest {
  std::optional<std::string> base_url;        // "baseURL"
  std::optional<std::string> api_key;         // "apiKey"
  std::optional<std::string> preset_id;       // "presetId"
  std::optional<std::string> protocol;        // "protocol"
  std::optional<std::string> preferred_model; // "preferredModel"
  std::optional<std::string> name;            // "name"
};

// The request, or the refusal that names the first field it cannot take.
Result<CustomSourceRequest> read_custom_source_request(const Json& payload);

// The inputs of a custom source, made from the configure request.
struct CustomSourceInput {
  std::string base_url;
  std::string api_key;
  std::string preset_id;
  std::string protocol;
  std::string model;
  std::string id;
  std::string name;
};

// Checks the request and fills in the defaults; a refusal is the channel's failure
// object ({"success": false, "error": ...}).
std::expected<CustomSourceInput, Json> prepare_custom_source(const CustomSourceRequest& request);

// Adds the source to the settings (or replaces the entry with the same id, or with
// the same endpoint and key), points the five conversational scopes at it and fills
// the older single-endpoint keys. Gives the new source object.
Result<Json> merge_custom_source_settings(Json& settings, const std::string& source_id, const std::string& name,
                                          const std::string& preset_id, const std::string& base_url,
                                          const std::string& api_key, const std::string& protocol,
                                          const std::string& model);

// Readiness of the chat route, as the channels answer it.
Result<Json> get_readiness_state(const LlmReadinessContext& context);

// "llm-readiness:get-state", "llm-readiness:refresh" and
// "llm-readiness:configure-custom-source"; any other channel is not this handler's.
ChannelOutcome handle_llm_readiness_channel(const state::AppHandle& app, const LlmReadinessContext& context,
                                            const ChannelCall& call);

}  // namespace vantor::commands::llm_readiness
