#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The attachment and voice operations behind the chat channels; each answers the
// channel's JSON object or an error text.
namespace vantor::chat_attachments {

// "chat:pick-attachment": the native open dialog, then the attachment of the chosen file;
// {"canceled": true, "success": true} when nothing was chosen.
Result<Json> pick_chat_attachment(const state::AppHandle& app, AppState& state);

// "chat:create-path-attachment": the attachment of the payload's "path".
Result<Json> create_path_chat_attachment(const state::AppHandle& app, AppState& state, const Json& payload);

// "chat:create-inline-attachment": writes the "dataUrl" to a new file in the store's
// "tmp/chat-inline-attachments" (named "<ms>-<cleaned fileName>") and describes it: an
// image imported into the media library points there, audio and video stay where they
// were written, everything else is staged into the workspace.
Result<Json> create_inline_chat_attachment(const state::AppHandle& app, AppState& state, const Json& payload);

// "chat:discard-attachments": discards the pending attachments under "attachments".
Result<Json> discard_chat_attachments(AppState& state, const Json& payload);

// "chat:create-video-thumbnail": the poster frame's file URL of the video at "path"
// (else "source"), under both "thumbnailDataUrl" and "thumbnailUrl".
Result<Json> create_chat_video_thumbnail(const state::AppHandle& app, AppState& state, const Json& payload);

// "chat:transcribe-audio": decodes "audioBase64" into a new private file in the store's
// "tmp" folder, sends it to the configured transcription service, removes it again and
// answers {"success": true, "text"} or {"success": false, "reason"?, "error",
// "diagnostic"?}. Only store and file failures are errors.
Result<Json> transcribe_chat_audio(AppState& state, const Json& payload);

// The failure answer of a transcription attempt: for the service's failure
// (`ErrorKind::outside_failure`) "transcription_unavailable" with the text as its
// diagnostic, for any other "transcription_failed" with the text as error.
Json chat_transcription_failure_answer(const Error& failure);

}  // namespace vantor::chat_attachments
