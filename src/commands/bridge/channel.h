#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "record_io/record_io.h"
#include "session_runtime/transcript_index.h"
#include "state/app_handle.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The session bridge, through which an outside client lists, reads and creates chat
// sessions and sends a message into one, and the background-task channels (list, get,
// retry, cancel, archive). The bridge transport is not running: its status is a fixed
// record. No state of its own; the store is reached through its accessors.
namespace vantor::commands::bridge {

// The seven "session-bridge:" and five "background-tasks:" names, exactly; every other
// name is not this handler's.
ChannelOutcome handle_bridge_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// The fixed status record: enabled, not listening, port 0, no token or addresses.
Json bridge_status_value();

// Summaries of every chat session, newest "updatedAt" text first (byte order, stable),
// each with its transcript index entry when it has one. The index is read once.
Result<Json> list_bridge_sessions(const AppState& state);

// The requests, read once at the top of the handler: texts trimmed, a blank one absent.
// "session-bridge:get-session".
using BridgeSessionRequest = record_io::SessionIdRequest;
// "session-bridge:create-session": the title and the metadata, carried as given.
struct BridgeCreateSessionRequest {
  std::optional<std::string> title;
  std::optional<Json> metadata;
};
// "session-bridge:send-message".
struct BridgeMessageRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> message;
};
// "background-tasks:get", ":retry", ":cancel", ":archive".
struct BackgroundTaskRequest {
  std::optional<std::string> task_id;
};

// The session detail of the session (with its background tasks), or null.
Result<Json> get_bridge_session(const AppState& state, const BridgeSessionRequest& request);

// Creates a session titled "title" (default "Session Bridge") carrying "metadata" as
// given, and answers its summary.
Result<Json> create_bridge_session(AppState& state, BridgeCreateSessionRequest request);

// Runs "message" through the shared session agent turn in "sessionId" and waits for it;
// {"accepted": true, "sessionId"} of the session the exchange was stored in, or the
// turn's error text.
Result<Json> send_bridge_message(const state::AppHandle& app, AppState& state, const BridgeMessageRequest& request);

// The background-task list without turns, as the scheduler orders it.
Result<Json> list_background_tasks(AppState& state);

// The first item (with turns) whose "id", "executionId", "definitionId" or
// "sourceTaskId" is exactly the task id, or null.
Result<Json> get_background_task(const AppState& state, const std::string& task_id);

// These three announce the scheduler state ("kestrix:runner-status") after any answer
// that is not an error text.
Result<Json> retry_background_task(const state::AppHandle& app, AppState& state, const std::string& task_id);
// A Kestrix task or execution, else a runtime task, is cancelled; an id that matches
// nothing is answered {"success": false, "error": "后台任务不存在"}.
Result<Json> cancel_background_task(const state::AppHandle& app, AppState& state, const std::string& task_id);
Result<Json> archive_background_task(const state::AppHandle& app, AppState& state, const std::string& task_id);

// The transcript index entries of the sessions, read from the index once (an id that
// the index cannot be asked for in one read, "latest", is looked up on its own). A
// session without an entry, or a failed read, has none.
std::unordered_map<std::string, session_runtime::SessionTranscriptFileMeta> transcript_meta_for_sessions(
    const AppState& state, const std::vector<store::ChatSessionRecord>& sessions);

}  // namespace vantor::commands::bridge
