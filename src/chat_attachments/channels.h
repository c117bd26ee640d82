#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The attachment and voice operations behind the chat channels and their requests; each
// operation answers the channel's JSON object or an error text.
namespace vantor::chat_attachments {

// The channels' requests, each read once from its payload at the top of its handler: a
// key the channel does not take, or a value of the wrong kind, is refused naming the
// field; null counts as absent and a null payload as an empty one. Texts are trimmed and
// a blank one counts as none.

// "chat:create-path-attachment": {path}.
struct PathAttachmentRequest {
  std::optional<std::string> path;
};
Result<PathAttachmentRequest> read_path_attachment_request(const Json& payload);

// "chat:create-inline-attachment": {dataUrl, fileName}.
struct InlineAttachmentRequest {
  std::optional<std::string> data_url;
  std::optional<std::string> file_name;
};
Result<InlineAttachmentRequest> read_inline_attachment_request(const Json& payload);

// "chat:discard-attachments": {attachments}, a list of attachment values or their ids (any
// value: the registry picks the ids it can read).
struct DiscardAttachmentsRequest {
  std::optional<Json> attachments;
};
Result<DiscardAttachmentsRequest> read_discard_attachments_request(const Json& payload);

// "chat:create-video-thumbnail": {path} or {source}; the first that holds a text.
struct VideoThumbnailRequest {
  std::optional<std::string> source;
};
Result<VideoThumbnailRequest> read_video_thumbnail_request(const Json& payload);

// "chat:transcribe-audio": {audioBase64, mimeType ("audio/webm" when none), fileName}.
struct TranscribeAudioRequest {
  std::optional<std::string> audio_base64;
  std::string mime_type = "audio/webm";
  std::optional<std::string> file_name;
};
Result<TranscribeAudioRequest> read_transcribe_audio_request(const Json& payload);

// "chat:pick-attachment": the native open dialog, then the attachment of the chosen file;
// {"canceled": true, "success": true} when nothing was chosen.
Result<Json> pick_chat_attachment(const state::AppHandle& app, AppState& state);

// "chat:create-path-attachment": the attachment of the request's path.
Result<Json> create_path_chat_attachment(const state::AppHandle& app, AppState& state,
                                         const PathAttachmentRequest& request);

// "chat:create-inline-attachment": writes the data URL to a new file in the store's
// "tmp/chat-inline-attachments" (named "<ms>-<cleaned file name>") and describes it: an
// image imported into the media library points there, audio and video stay where they
// were written, everything else is staged into the workspace.
Result<Json> create_inline_chat_attachment(const state::AppHandle& app, AppState& state,
                                           const InlineAttachmentRequest& request);

// "chat:discard-attachments": discards the request's pending attachments.
Result<Json> discard_chat_attachments(AppState& state, const DiscardAttachmentsRequest& request);

// "chat:create-video-thumbnail": the poster frame's file URL of the video at the
// request's source, under both "thumbnailDataUrl" and "thumbnailUrl".
Result<Json> create_chat_video_thumbnail(const state::AppHandle& app, AppState& state,
                                         const VideoThumbnailRequest& request);

// "chat:transcribe-audio": decodes the audio into a new private file in the store's
// "tmp" folder, sends it to the configured transcription service, removes it again and
// answers {"success": true, "text"} or {"success": false, "reason"?, "error",
// "diagnostic"?}. Only store and file failures are errors.
Result<Json> transcribe_chat_audio(AppState& state, const TranscribeAudioRequest& request);

// The failure answer of a transcription attempt: for the service's failure
// (`ErrorKind::outside_failure`) "transcription_unavailable" with the text as its
// diagnostic, for any other "transcription_failed" with the text as error.
Json chat_transcription_failure_answer(const Error& failure);

}  // namespace vantor::chat_attachments
