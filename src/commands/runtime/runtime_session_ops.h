#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// A chat session seen from the agent runtime's side: its in-memory run state, its
// transcript records, checkpoints and tool results (optionally with its direct child
// sessions), the approval register, a fork and a resume acknowledgement. Only the fork
// changes anything.
namespace vantor::commands::runtime_channel::runtime_session_ops {

// What a transcript, checkpoint or tool result listing asks for: "sessionId",
// "includeChildSessions", "limit" (the newest that many; 0 or less keeps all) and, for
// checkpoints and tool results, "runtimeId". Texts are trimmed; a blank one is none.
struct RuntimeRecordQuery {
  std::string session_id;
  bool include_child_sessions = false;
  std::optional<std::string> runtime_id;
  std::optional<std::int64_t> limit;
};

// The run state of the session (the bare text the page sends as the whole request); a
// session without one answers idle with "updatedAt" now and no "error".
Result<Json> runtime_state_value(AppState& state, std::string_view session_id);

// The session's transcript records / checkpoints / tool results as JSON arrays, oldest
// first.
Result<Json> runtime_trace_value(const AppState& state, const RuntimeRecordQuery& query);
Result<Json> runtime_checkpoints_value(const AppState& state, const RuntimeRecordQuery& query);
Result<Json> runtime_tool_results_value(const AppState& state, const RuntimeRecordQuery& query);

// The approval register's snapshot: {"pendingCount", "resolvedCount", "pending", "recent"}.
Result<Json> runtime_approvals_value(AppState& state);

// Forks the session: {"forkedSessionId", "sessionId", "success": true}, or
// {"error": "会话不存在", "success": false}. The store is saved either way.
Result<Json> fork_runtime_session(AppState& state, const std::string& session_id);

// {"sessionId", "success": true}.
Result<Json> runtime_resume_value(std::string_view session_id);

}  // namespace vantor::commands::runtime_channel::runtime_session_ops
