#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::chat_attachments {

// The staging folder's place in the workspace (workspace-relative, "/" separated, with a
// trailing "/") and the registry file in it.
inline constexpr const char* kChatAttachmentStagingPrefix = ".vantor/chat-attachments/";

// How long a pending attachment may wait unsent before the next creation orphans it.
inline constexpr std::int64_t kChatAttachmentPendingMaxAgeMs = 259'200'000;

// The workspace's staging folder, ".vantor/chat-attachments" (not created here).
Result<std::filesystem::path> chat_attachment_staging_dir(AppState& state);

// "<workspace>/.vantor/chat-attachments/registry.json", or the workspace root's error.
Result<std::filesystem::path> chat_attachment_registry_path(AppState& state);

// The registry's records; an unreadable, unparsable or non-array file is an empty list.
std::vector<Json> load_chat_attachment_registry(AppState& state);

// Writes the records as a pretty JSON array (keys sorted), creating the folder first.
Result<void> save_chat_attachment_registry(AppState& state, const std::vector<Json>& records);

// Records the attachment value as "pending" under its trimmed "attachmentId", replacing
// an earlier record of that id in place. A value without an id is ignored; failures are
// silent.
void register_pending_chat_attachment(AppState& state, const Json& attachment);

// Marks the registered attachments of a sent message "committed" (with the session id
// when given). `attachments` is one attachment value or a list of them. Writes only
// when a record changed.
Result<void> commit_chat_attachments_state(AppState& state, const std::optional<Json>& attachments,
                                           const std::optional<std::string>& session_id);

// Marks pending attachments "deleted" and removes their staged copies (only files that
// really lie inside the staging folder; other files are never touched).
Result<void> discard_chat_attachments_state(AppState& state, const std::optional<Json>& attachments);

// Marks every pending attachment registered `kChatAttachmentPendingMaxAgeMs` or more
// before `now_ms` "orphaned" and removes its staged copy. Failures are silent.
void prune_stale_pending_chat_attachments(AppState& state, std::int64_t now_ms);

// The trimmed, non-blank "attachmentId" texts of one attachment value or a list of
// them, sorted and without duplicates.
std::vector<std::string> attachment_ids_from_payload_value(const Json& value);

}  // namespace vantor::chat_attachments
