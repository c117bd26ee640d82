// src/media_generation/response_readers.h
//
// Tolerant readers of media provider replies: whatever shape a provider answers in
// (OpenAI-style "data" arrays, "output" objects, Gemini "inlineData" parts, proxies that
// wrap everything in "result" or "task"), these search the parsed reply for a media URL,
// a status URL, inline image data, a task id, a task status or a failure text. None
// fails; a reply with nothing usable gives nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace vantor::media_generation {

// The first string (trimmed) beginning with "http://" or "https://" found under the
// media keys, else anywhere in the value except under the status-URL keys and the
// error members ("error", "errors", "error_details").
std::optional<std::string> extract_media_url(const Json& value);

// The first URL under the status / polling / task / query URL keys only.
std::optional<std::string> extract_status_url(const Json& value);

// The first inline Base64 image payload, as a view into the value (not decoded).
std::optional<std::string_view> extract_media_base64(const Json& value);

// A task id (trimmed) and the key it was found under ("task_id", ..., "id").
struct TaskIdDetails {
  std::string id;
  std::string key;
};
std::optional<TaskIdDetails> extract_task_id_details(const Json& value);

// The part of a reply holding the first result: the first element of a non-empty
// "data" array, else "result", else "output", else "predictions", else the reply.
const Json& extract_first_media_result(const Json& value);

// The lower-cased status of a video task; empty when the first present candidate is
// not a string or none is present.
std::string extract_video_generation_status(const Json& value);

// The first non-blank status candidate (lower-cased) and where it was found
// ("task_status", "status", "data.task_status", "data.status", "output.task_status",
// "output.status").
struct StatusDetails {
  std::string status;
  std::string source;
};
std::optional<StatusDetails> extract_video_generation_status_details(const Json& value);

// The provider's failure text: the first string candidate decides (nothing when blank).
std::optional<std::string> extract_video_generation_failure_message(const Json& value);

// A one-line rendering of a reply for logs and errors: at most 400 characters followed
// by "..." when longer, "<empty>" for blank text.
std::string summarize_json_body(const Json& value);

// The MIME type ("application/octet-stream" when the header names none) and the bytes
// of a "data:" URL; nothing for a malformed URL or undecodable Base64.
struct DecodedDataUrl {
  std::string mime_type;
  std::string bytes;
};
std::optional<DecodedDataUrl> decode_data_url(std::string_view text);

}  // namespace vantor::media_generation
