// src/official_support/api_key_texts.h
//
// The plain texts of the cloud API keys obtained on this device live in the key
// records of `vantor_auth_api_keys_json` while the application runs, but never in the
// store file: a save moves them to the owner-only credential file beside it, and a
// load puts them back into their records. A record finds its text by its "id", else by
// its "key_prefix" and "key_last4", else by its "created_at".
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "platform/credentials.h"

namespace vantor::official_support {

// The settings member holding the key records (a JSON text).
inline constexpr std::string_view kApiKeyRecordsSetting = "vantor_auth_api_keys_json";

// Removes every plain "apiKey" from the key records of `settings` (the copy about to be
// written) and keeps it in `file`; texts of records that are gone are removed there.
// The records are stripped even when the file cannot be written (the error is
// returned): a key text never reaches the store file in the clear.
Result<void> move_official_api_key_texts_to_credentials(const platform::credentials::CredentialFile& file,
                                                        Json& settings);

// Gives every key record of `settings` without a plain "apiKey" the text `file` keeps
// for it. A store file that still holds texts is read as it is.
Result<void> restore_official_api_key_texts_from_credentials(const platform::credentials::CredentialFile& file,
                                                             Json& settings);

}  // namespace vantor::official_support
