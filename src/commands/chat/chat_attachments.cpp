#include "commands/chat/chat_attachments.h"

#include <utility>

#include "chat_attachments/channels.h"
#include "state/app_state.h"

namespace vantor::commands::chat_attachments {

// Each channel reads its request once, here; a refused request is the channel's error.
ChannelOutcome handle_chat_attachment_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  if (!call.channel.starts_with("chat:")) return ChannelOutcome::not_mine();
  if (call.channel == "chat:pick-attachment") {
    return ChannelOutcome::from(vantor::chat_attachments::pick_chat_attachment(app, state));
  }
  if (call.channel == "chat:create-path-attachment") {
    if (call.caller == ChannelCaller::agent || call.caller == ChannelCaller::local_listener) {
      return ChannelOutcome::error(kNeedsTheUser);
    }
    auto request = vantor::chat_attachments::read_path_attachment_request(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(vantor::chat_attachments::create_path_chat_attachment(app, state, *request));
  }
  if (call.channel == "chat:create-inline-attachment") {
    auto request = vantor::chat_attachments::read_inline_attachment_request(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(vantor::chat_attachments::create_inline_chat_attachment(app, state, *request));
  }
  if (call.channel == "chat:discard-attachments") {
    auto request = vantor::chat_attachments::read_discard_attachments_request(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(vantor::chat_attachments::discard_chat_attachments(state, *request));
  }
  if (call.channel == "chat:create-video-thumbnail") {
    auto request = vantor::chat_attachments::read_video_thumbnail_request(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(vantor::chat_attachments::create_chat_video_thumbnail(app, state, *request));
  }
  if (call.channel == "chat:transcribe-audio") {
    auto request = vantor::chat_attachments::read_transcribe_audio_request(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(vantor::chat_attachments::transcribe_chat_audio(state, *request));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::chat_attachments
