#pragma once

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::chat_attachments {

// The chat attachment and voice channels: "chat:pick-attachment",
// "chat:create-path-attachment", "chat:create-inline-attachment",
// "chat:discard-attachments", "chat:create-video-thumbnail" and "chat:transcribe-audio".
// A path attachment opens any file the caller names, so only the user's front end (or
// the program itself) may ask for one. Any other name is not this handler's.
ChannelOutcome handle_chat_attachment_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::chat_attachments
