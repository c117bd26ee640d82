#pragma once

// The sessions, chat-session and wander channels: reading the chat session history and
// one session's detail, messages, transcript, tool results and context usage; creating,
// binding, renaming, forking, compacting, clearing and deleting sessions; and the
// wander channels, which it hands to the wander handler. The chat attachment and voice
// channels have a handler of their own.
//
// Every channel here is also an agent operation (the in-app command executor calls the
// dispatcher). Writes that would change a session's working directory, the interactive
// runtime's workspace root, are refused unless the user made them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "commands/sessions/sessions_steps.h"
#include "record_io/record_io.h"
#include "state/app_handle.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::sessions {

// Routes the 26 session and wander names; any other name (also one that differs only in
// case or blanks) is not this handler's, with no side effect.
ChannelOutcome handle_chat_sessions_wander_channel(const state::AppHandle& app, AppState& state,
                                                   const ChannelCall& call);

// True for the names this handler serves.
bool is_chat_sessions_wander_channel(std::string_view channel);
// The names this handler serves, in table order.
std::span<const std::string_view> chat_sessions_wander_channel_names();

// The refusal a metadata write of this caller gets when it would change a session's
// working directory; nothing for the user's own calls.
WorkingDirectoryRefusal working_directory_refusal_for(ChannelCaller caller);

// Session views.
// "sessions:list": both counts non-negative integers when given.
struct SessionsListRequest {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
};
// The whole list as an array; with a "limit" above 0 (and "offset", 0 when missing) one
// page of it instead: {"items", "total", "offset", "nextOffset"} ("nextOffset" null on
// the last page).
Result<Json> sessions_list(AppState& state, const SessionsListRequest& request);
// "sessions:get", "sessions:resume", "sessions:fork": the session named by "sessionId"
// (trimmed; a missing or blank id is the latest session for the views).
using SessionRequest = record_io::SessionIdRequest;
// "sessions:get-transcript", "sessions:get-tool-results": the session and at most
// "limit" records.
struct SessionRecordsRequest {
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> limit;
};
// "chat:list-context-sessions".
struct ContextSessionsListRequest {
  std::optional<std::string> context_id;
  std::optional<std::string> context_type;
};
Result<Json> sessions_get(AppState& state, const SessionRequest& request);
Result<Json> sessions_resume(AppState& state, const SessionRequest& request);
// The bare-text channels ("chat:get-messages", "chat:get-context-usage", ...) take the
// trimmed id, none for a blank one.
Result<Json> chat_get_messages(AppState& state, const std::optional<std::string>& session_id);
Result<Json> sessions_get_transcript(AppState& state, const SessionRecordsRequest& request);
Result<Json> sessions_get_tool_results(AppState& state, const SessionRecordsRequest& request);
Result<Json> chat_get_sessions(AppState& state);
Result<Json> chat_get_context_usage(AppState& state, std::string_view session_id);
Result<Json> chat_list_context_sessions(AppState& state, const ContextSessionsListRequest& request);

// Session creation and changes.
// "chat:rename-session": both keys needed ("missing sessionId" / "missing title").
struct RenameSessionRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> title;
};
// "chat:update-session-metadata": the metadata replaces the session's; absent or null
// removes it.
struct SessionMetadataRequest {
  std::optional<std::string> session_id;
  std::optional<Json> metadata;
};
// "chat:create-context-session", "chat:getOrCreateContextSession": the binding (a new
// "context-…" id, "context", "New Chat" when not given), the metadata object carried
// into the session as it is, and "workingDirectory" written into it when given.
struct ContextSessionWireRequest {
  std::optional<std::string> context_id;
  std::optional<std::string> context_type;
  std::optional<std::string> title;
  std::optional<std::string> initial_context;
  std::optional<record_io::JsonObject> metadata;
  std::optional<std::string> working_directory;
};
// "chat:getOrCreateFileSession".
struct FileSessionRequest {
  std::optional<std::string> file_path;
};
// "chat:create-diagnostics-session": each key over the diagnostics defaults when given.
struct DiagnosticsSessionRequest {
  std::optional<std::string> context_type;
  std::optional<std::string> context_id;
  std::optional<std::string> title;
};
Result<Json> chat_create_session(AppState& state, std::string_view title);
Result<Json> chat_rename_session(const state::AppHandle& app, AppState& state, const RenameSessionRequest& request);
// Both stop the session's running turn first, as a cancel does, and tell the page so.
Result<Json> chat_delete_session(const state::AppHandle& app, AppState& state, const std::string& session_id);
Result<Json> chat_clear_messages(const state::AppHandle& app, AppState& state, const std::string& session_id);
Result<Json> sessions_fork(AppState& state, const SessionRequest& request);
Result<Json> chat_update_session_metadata(AppState& state, SessionMetadataRequest request,
                                          WorkingDirectoryRefusal refusal);
Result<Json> chat_compact_context(AppState& state, const std::string& session_id);
Result<Json> chat_create_context_session(AppState& state, ContextSessionWireRequest request,
                                         WorkingDirectoryRefusal refusal);
Result<Json> chat_get_or_create_context_session(AppState& state, ContextSessionWireRequest request,
                                                WorkingDirectoryRefusal refusal);
Result<Json> chat_get_or_create_file_session(AppState& state, const FileSessionRequest& request);
Result<Json> chat_create_diagnostics_session(AppState& state, const DiagnosticsSessionRequest& request);
// "chat:bind-editor-session": the request as its own reader reads it
// (agent::read_editor_chat_binding_request, which also takes the older [binding,
// metadata] list form), at the top of the handler.
Result<Json> chat_bind_editor_session(AppState& state, agent::EditorChatBindingRequest request,
                                      WorkingDirectoryRefusal refusal);

// Archiving: the session's records leave the store, its file moves into the archive
// folder, its runtime bundle and run state are dropped.
Result<Json> chat_archive_session(AppState& state, std::string_view session_id);
// Unarchiving: the archived session comes back into the store with its history, saved
// before the answer {"success": true, "session": record}; {"success": false} when no
// archived session has the id. A failed save leaves it archived.
Result<Json> chat_unarchive_session(AppState& state, std::string_view session_id);
// The archived sessions of the sessions index; an unreadable index lists none.
Json chat_list_archived_sessions(const AppState& state);

}  // namespace vantor::commands::sessions
