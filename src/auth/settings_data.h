// src/auth/settings_data.h
//
// The cloud data the application caches in the flat settings object: each value is a
// JSON string, the "_json" keys holding compact JSON text. Readers never fail (bad or
// missing data reads as absent or as the empty list); writers change nothing when the
// settings are not an object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::auth {

// The elements of the JSON array stored as text under `key`; empty when missing,
// blank, unparsable or not an array.
std::vector<Json> official_settings_json_array(const Json& settings, std::string_view key);
// `vantor_official_models_json`.
std::vector<Json> official_settings_models(const Json& settings);

// The JSON object stored as text under the key; absent for anything that is not one.
std::optional<Json> official_settings_points(const Json& settings);        // vantor_auth_points_json
std::optional<Json> official_settings_pricing(const Json& settings);       // vantor_official_pricing_json
std::optional<Json> official_settings_session(const Json& settings);       // vantor_auth_session_json
std::optional<Json> official_settings_wechat_login(const Json& settings);  // vantor_auth_wechat_login_json

// Stores the compact JSON text of the list ("[]" should that fail) under `key`.
void write_settings_json_array(Json& settings, std::string_view key, const std::vector<Json>& values);
// Stores the compact JSON text of the value ("null" should that fail) under `key`.
void write_settings_json_value(Json& settings, std::string_view key, const Json& value);

// The stored session's "apiKey" / "accessToken", trimmed, when not blank.
std::optional<std::string> official_ai_api_key_from_settings(const Json& settings);
std::optional<std::string> official_access_token_from_settings(const Json& settings);

}  // namespace vantor::auth
