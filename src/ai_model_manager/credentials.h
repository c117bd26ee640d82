// src/ai_model_manager/credentials.h
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::ai_model_manager::credentials {

// Text under `key` of a stored object, trimmed. Only when `key` is absent is its
// snake_case spelling tried (`presetId` -> `preset_id`); a present non-text value
// gives the empty text without trying it. Anything that is not a text gives "".
std::string trim_json_string(const Json& value, std::string_view key);

// True when the trimmed, lower-cased URL contains 127.0.0.1, localhost, 0.0.0.0,
// [::1] or ::1 anywhere.
bool is_local_base_url(std::string_view url);

// Trimmed, every trailing "/" removed.
std::string normalize_base_url(std::string_view url);

// True when both are http or https addresses with the same scheme, host and port (the
// scheme's default port when none is written). Addresses that do not parse as such are
// the same origin only when their trimmed, lower-cased texts are equal. A stored key may
// go only to the origin of the endpoint it was saved with.
bool same_origin(std::string_view first, std::string_view second);

// The cloud service's own source: id "vantor_official_auto" or preset
// "vantor-official", both ignoring ASCII case.
bool source_is_official(const Json& source);

// The stored cloud session holds an access or refresh token.
bool official_logged_in(const Json& settings);

// The cloud session's AI key, when one is stored.
std::optional<std::string> official_plaintext_key(const Json& settings);

// A copy of a stored source without `apiKey`, `api_key` and `key`, and with
// `credentialRef` "settings:<id>" added when it has an id and no reference yet.
Json source_without_secrets(const Json& source);

}  // namespace vantor::ai_model_manager::credentials
