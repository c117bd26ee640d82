#pragma once

// How the attachments of a chat message reach the model in one turn: inline as
// multimodal input (a "direct-input payload" {"base64Data", "kind", "mimeType", "name"})
// when the protocol, the model, the kind and the size allow it, otherwise as Chinese
// notes that tell the model which tool reaches the file. Attachments are JSON values
// whose string fields are read trimmed, blank counting as absent; a malformed record
// never fails, it only lacks fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::interactive_runtime {

// Largest decoded size sent directly: images on every protocol; other kinds on "gemini".
inline constexpr std::uint64_t kDirectImageInputLimitBytes = 8'388'608;
inline constexpr std::uint64_t kDirectMediaInputLimitBytes = 20'971'520;

// What the message bundle needs of the current message's attachments, in attachment
// order: the payloads for the prompt message's "input_attachments", the notes for the
// prompt message (joined with a blank line) and the shorter notes for the stored
// message (joined with a line break).
struct CurrentMessageAttachments {
  std::vector<Json> direct_payloads;
  std::vector<std::string> prompt_notes;
  std::vector<std::string> history_notes;
};

// The trimmed "deliveryMode" in ASCII lower case; empty when absent.
std::string interactive_attachment_delivery_mode(const Json& attachment);

// The trimmed text member `key` (the display name unless told otherwise); nothing when
// it is missing, not a text or blank.
std::optional<std::string> interactive_attachment_string_field(const Json& attachment,
                                                               std::string_view key = "name");

// Whether `protocol` ("openai", "gemini", "anthropic") and `model` accept an attachment
// of `kind` and `mime_type` as inline input. Gemini takes every kind; the others take
// common image types for vision-capable model names only. A blank model never does.
bool interactive_model_supports_direct_attachment(std::string_view protocol, std::string_view model,
                                                  std::string_view kind, std::string_view mime_type);

// The payload when the attachment is marked "direct-input", the model takes it and its
// data (inline data URL or Base64, else the file at its absolute path) is non-empty and
// within the size limit; nothing when any of that fails. Inline data always wins over
// the file and is never decoded: its size is estimated from its length. An error only
// when a file chosen for direct input cannot be examined or read (the system's text).
Result<std::optional<Json>> interactive_attachment_direct_input_payload(const Json& attachment,
                                                                        std::string_view protocol,
                                                                        std::string_view model);

// The note naming the reference by which tools reach the attachment; nothing when the
// attachment has no path, URL or id at all.
std::optional<std::string> interactive_attachment_tool_reference_note(const Json& attachment);

// The one line that stands for the attachment in the stored conversation.
std::string interactive_history_attachment_note(const Json& attachment, bool delivered_directly);

// The attachment step of the message bundle: an array is taken element by element, any
// other value as one attachment. Fails with the first file error of a direct payload.
Result<CurrentMessageAttachments> deliver_current_message_attachments(const Json& attachments,
                                                                      std::string_view protocol,
                                                                      std::string_view model);

// After a tool's result message: for each media attachment the result offers
// ("llmInputAttachments" at its top, then under "data"), appends either a user message
// carrying the payload as "input_attachment" to the prompt messages and a short note to
// the canonical messages, or the same text fallback to both. Never fails.
void append_runtime_tool_media_attachments(std::vector<Json>& prompt_messages,
                                           std::vector<Json>& canonical_messages, const Json& tool_result,
                                           std::string_view protocol, std::string_view model);

}  // namespace vantor::interactive_runtime
