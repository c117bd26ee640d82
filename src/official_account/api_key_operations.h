// src/official_account/api_key_operations.h
//
// Listing and creating the account's API keys and choosing the key this device uses.
// The service keeps the keys; the device keeps its own records, the only place a key's
// text survives (it arrives once, in the reply that creates the key).
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "official_account/account_context.h"

namespace vantor::official_account {

// The service's key list, with the texts known here carried over; it replaces the
// stored records unless the reply holds no list. {"keys", "success": true}.
Result<Json> official_api_keys_list(const OfficialAccountContext& context);
// Creates a key named `name` (default "Default API Key"), stores its record with the
// text and marks it current; {"data": record, "success": true}.
Result<Json> official_api_keys_create(const OfficialAccountContext& context, const std::optional<std::string>& name);
// Makes `key` the session's key when a record here holds its text;
// {"routeSynced", "session", "success": true}, else {"error", "success": false}.
Result<Json> official_api_keys_set_current(const OfficialAccountContext& context, const std::string& key);

}  // namespace vantor::official_account
