#include "commands/chat/chat_attachments.h"

#include "chat_attachments/channels.h"
#include "state/app_state.h"

namespace vantor::commands::chat_attachments {

ChannelOutcome handle_chat_attachment_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  if (!call.channel.starts_with("chat:")) return ChannelOutcome::not_mine();
  if (call.channel == "chat:pick-attachment") {
    return ChannelOutcome::from(vantor::chat_attachments::pick_chat_attachment(app, state));
  }
  if (call.channel == "chat:create-path-attachment") {
    if (call.caller == ChannelCaller::agent || call.caller == ChannelCaller::local_listener) {
      return ChannelOutcome::error(kNeedsTheUser);
    }
    return ChannelOutcome::from(vantor::chat_attachments::create_path_chat_attachment(app, state, call.payload));
  }
  if (call.channel == "chat:create-inline-attachment") {
    return ChannelOutcome::from(vantor::chat_attachments::create_inline_chat_attachment(app, state, call.payload));
  }
  if (call.channel == "chat:discard-attachments") {
    return ChannelOutcome::from(vantor::chat_attachments::discard_chat_attachments(state, call.payload));
  }
  if (call.channel == "chat:create-video-thumbnail") {
    return ChannelOutcome::from(vantor::chat_attachments::create_chat_video_thumbnail(app, state, call.payload));
  }
  if (call.channel == "chat:transcribe-audio") {
    return ChannelOutcome::from(vantor::chat_attachments::transcribe_chat_audio(state, call.payload));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::chat_attachments
