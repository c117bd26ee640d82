// src/listener/channel_credentials.h
//
// The daemon's channel credentials (the Feishu app secret and verification token, the
// relay and Weixin auth tokens, the Weixin sidecar token) live in the credential store
// beside the store file, one entry per channel and key, and never in the store
// document, an answer or a log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/assistant_state.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::listener {

// True for the five credential keys of their channel objects ("feishu": "appSecret",
// "verificationToken"; "relay": "authToken"; "weixin": "authToken", "token").
bool is_channel_credential(std::string_view channel, std::string_view key);

// The stored credential, or nothing when none is configured. A text that a store
// document written before the move still holds in the channel object counts as well.
// A credential store that cannot be read counts as not configured.
std::optional<std::string> read_channel_credential(AppState& state, const store::AssistantStateRecord& record,
                                                   std::string_view channel, std::string_view key);

// Replaces the credential; a text blank after trimming removes it.
Result<void> write_channel_credential(AppState& state, std::string_view channel, std::string_view key,
                                      std::string_view value);

// The channel object the front end sent, with its credential keys taken out: a text
// replaces (or, blank, removes) that credential, any other value is ignored, a missing
// key leaves the stored credential alone. A value that is not an object is returned
// unchanged. Fails with the credential store's error text.
Result<Json> take_channel_credentials(AppState& state, std::string_view channel, Json value);

// Moves the credentials a stored record still holds into the credential store of
// `store_folder` and removes the keys from its channel objects (blank ones too).
Result<void> settle_assistant_channel_credentials(const std::filesystem::path& store_folder,
                                                  store::AssistantStateRecord& record);

}  // namespace vantor::listener
