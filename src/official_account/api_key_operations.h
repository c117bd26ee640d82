// src/commands/official/api_key_channels.h
//
// Arms of the cloud-account handler that list and create the account's API keys and
// choose the key this device uses. The service keeps the keys; the device keeps its
// own records, the only place a key's text survives (it arrives once, in the reply
// that creates the key).
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "commands/official/channel_context.h"

namespace vantor::commands::official {

// The service's key list, with the texts known here carried over; it replaces the
// stored records unless the reply holds no list. {"keys", "success": true}.
Result<Json> official_api_keys_list(const OfficialChannelContext& context);
// Creates a key (payload "name", default "Default API Key"), stores its record with
// the text and marks it current; {"data": record, "success": true}.
Result<Json> official_api_keys_create(const OfficialChannelContext& context);
// Makes the payload's "apiKey" the session's key when a record here holds its text;
// {"routeSynced", "session", "success": true}, else {"error", "success": false}.
Result<Json> official_api_keys_set_current(const OfficialChannelContext& context);

}  // namespace vantor::commands::official
