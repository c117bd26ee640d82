#pragma once

// The store writes of the sessions channels. Each is one `with_store_mut` call: it fails
// with "状态锁已损坏" when the store lock is broken; otherwise it makes its change, and
// retention and a scheduled save follow. A step that fails changes nothing. File work
// that belongs to the same request (runtime bundles, session files) is the caller's,
// after the step returned.

#include <optional>
#include <string>
#include <string_view>

#include "agent/chat_binding.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::sessions {

// The session metadata key that sets the interactive runtime's workspace root. Only the
// user may change it: a write step given a refusal text fails with that text, changing
// nothing, when it would add, change or remove the key on the session it writes.
inline constexpr std::string_view kWorkingDirectoryKey = "workingDirectory";
using WorkingDirectoryRefusal = std::optional<std::string_view>;

Result<store::ChatSessionRecord> chat_session_create_step(AppState& state, std::string_view title);

// Fails with "session not found" for an unknown id.
Result<store::ChatSessionRecord> chat_session_rename_step(AppState& state, std::string_view session_id,
                                                   std::string_view title);

// Removes the session and its records when the session exists; {"success": true}.
Result<Json> chat_session_delete_step(AppState& state, std::string_view session_id);

// Removes every record carrying the id, session record or not; {"success": true}.
Result<Json> chat_session_archive_step(AppState& state, std::string_view session_id);

// {"error": "会话不存在", "success": false} for an unknown source; else {"success": true,
// "session": the new record with the source's "transcriptCount" and "checkpointCount",
// and the two counts again at the top}.
Result<Json> chat_session_fork_step(AppState& state, std::string_view source_session_id);

// Replaces the session's metadata (absent removes it); {"success": true}, also for an
// unknown id.
Result<Json> session_metadata_update_step(AppState& state, std::string_view session_id,
                                          std::optional<Json> metadata, WorkingDirectoryRefusal refusal);

// The manual compaction of the session's context (see `compact_session_context`).
Result<Json> session_context_compact_step(AppState& state, std::string_view session_id);

// Clears the session's messages and runtime records; {"success": true}.
Result<Json> chat_session_clear_step(AppState& state, std::string_view session_id);

struct ContextSessionRequest {
  std::string context_id;
  std::string context_type;
  std::string title;
  std::optional<std::string> initial_context;
  std::optional<Json> metadata;  // an object merged over the binding, or nothing
};

// A new session bound to the context, with the request's metadata merged in.
Result<store::ChatSessionRecord> context_session_create_step(AppState& state, const ContextSessionRequest& request,
                                                      WorkingDirectoryRefusal refusal);

// The session bound to the context ("context-session:<type>:<slug>"), created when
// missing, with the request's metadata merged in.
Result<store::ChatSessionRecord> context_session_ensure_step(AppState& state, const ContextSessionRequest& request,
                                                      WorkingDirectoryRefusal refusal);

// The session with that id, created with the title when missing.
Result<store::ChatSessionRecord> file_session_ensure_step(AppState& state, std::string_view session_id,
                                                   std::string_view title);

// The diagnostics session of the context, created with the title when missing.
Result<store::ChatSessionRecord> diagnostics_session_ensure_step(AppState& state, std::string_view context_type,
                                                          std::string_view context_id, std::string_view title);

// Binds a session to the editor's file or context (`agent::bind_editor_session`).
Result<store::ChatSessionRecord> editor_session_bind_step(AppState& state, agent::EditorChatBindingRequest request,
                                                   WorkingDirectoryRefusal refusal);

}  // namespace vantor::commands::sessions
