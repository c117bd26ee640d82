#pragma once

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

// The run state of the session named by a bare JSON text payload (anything else is the
// empty id); a session without one answers idle with "updatedAt" now and no "error".
Result<Json> runtime_state_value(AppState& state, const Json& payload);

// The session's transcript records / checkpoints / tool results as JSON arrays, oldest
// first. Payload: "sessionId", "includeChildSessions" (boolean), "limit" (integer >= 0;
// 0 keeps all) and, for checkpoints and tool results, "runtimeId".
Result<Json> runtime_trace_value(const AppState& state, const Json& payload);
Result<Json> runtime_checkpoints_value(const AppState& state, const Json& payload);
Result<Json> runtime_tool_results_value(const AppState& state, const Json& payload);

// The approval register's snapshot: {"pendingCount", "resolvedCount", "pending", "recent"}.
Result<Json> runtime_approvals_value(AppState& state);

// Forks "sessionId": {"forkedSessionId", "sessionId", "success": true}, or
// {"error": "会话不存在", "success": false}. The store is saved either way.
Result<Json> fork_runtime_session(AppState& state, const Json& payload);

// {"sessionId", "success": true}; reads nothing else.
Result<Json> runtime_resume_value(const Json& payload);

}  // namespace vantor::commands::runtime_channel::runtime_session_ops
