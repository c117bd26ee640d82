// src/ai_model_manager/official_seam.h
//
// The few services of the cloud service client that model routes need, under their
// own names. They read only the settings object; the cloud client proper replaces
// this file with its full versions (realms, gateway suffixes, envelopes).
#pragma once

#include <optional>
#include <string>

#include "json.h"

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

}  // namespace vantor::official_support
