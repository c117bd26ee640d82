// src/ai_model_manager/official_seam.h
//
// The few services of the cloud service client that model routes need, under their
// own names. They read only the settings object; the cloud client proper replaces
// this file with its full versions (realms, gateway suffixes, envelopes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "result.h"

namespace vantor::official_support {

// The stored cloud session (`vantor_auth_session_json` parsed) when it is an object.
std::optional<Json> official_settings_session(const Json& settings);
// The session's `apiKey`, trimmed, when not blank.
std::optional<std::string> official_ai_api_key_from_settings(const Json& settings);
// The session's `accessToken`, trimmed, when not blank.
std::optional<std::string> official_access_token_from_settings(const Json& settings);
// The cloud API base URL: `vantor_official_base_url` (trailing slashes and a gateway
// suffix removed, the product path added again), else the built-in one.
std::string official_base_url_from_settings(const Json& settings);


// True when at least one of the thirteen scopes has no configured model (route model,
// else its older model key).
bool has_missing_official_default_models(const Json& settings);

// GET "/ai/default-models" of the cloud service with the session's access token; the
// list of slot items.
Result<std::vector<Json>> fetch_official_default_model_slots_for_settings(const Json& settings);

// GET "/models" with the session's AI key; the cached list when the request fails.
std::vector<Json> fetch_official_models_for_settings(const Json& settings);

// Points every scope without a model at the slot's model through the official source;
// true when something was filled (the settings round trip then ran as well).
bool repair_missing_official_default_models_into_settings(Json& settings, const std::vector<Json>& slots,
                                                          const std::vector<Json>& models);

}  // namespace vantor::official_support
