// src/official_account/api_keys.h
//
// The device's view of the cloud account's API keys: the key records kept in the
// settings under `vantor_auth_api_keys_json` (the plain text of a key obtained on this
// device survives there, and leaves the store file for the credential file on every
// save), and the key the current session uses. All work on a settings object in the
// caller's hands and take no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::official_account {

// The plain key of a service answer (envelope removed): "key", a string "api_key", the
// "key" of an object "api_key", or the "key" of "apiKey".
std::optional<std::string> extract_official_api_key_value(const Json& answer);

// The service's key record ("api_key", else "apiKey") in the normalised shape: "id",
// "name" ("Default API Key"), "key_prefix", "key_last4", "is_active" (true),
// "created_at" (now), "last_used_at" (null). Nothing when the answer holds neither.
std::optional<Json> normalize_official_api_key_record(const Json& answer);

// Folds the record into the stored list: it replaces the first record with the same
// "id" (or the same "key_prefix" and "key_last4"), keeping that record's "apiKey", or
// goes to the front of the list.
void merge_official_api_key_records(Json& settings, const std::optional<Json>& record);

// Sets the session's "apiKey" to the trimmed key and stamps "updatedAt"; nothing for a
// blank key or a session that is not an object.
void upsert_session_api_key(Json& session, std::string_view key);

// Makes sure the session has an API key: the session's own, else a stored current
// record's plain key, else the account's default key from the service, else (when no
// stored record holds a plain key) a new key created for this device. The key found is
// set in the session and bound into the official source. Success without a key when
// the service gives none; an error only when a request cannot be carried out.
Result<std::optional<std::string>> ensure_official_ai_api_key_in_settings(Json& settings);

// One item of the service's key list as it is stored: a copy of the item (an empty
// object for a non-object item), with the plain "apiKey" of the first stored record
// that holds one and matches it by id, or by prefix and last four characters.
Json carry_local_api_keys(const Json& item, const std::vector<Json>& stored);

}  // namespace vantor::official_account
