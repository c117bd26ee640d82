#include "commands/runtime/runtime_session_ops.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "commands/sessions/saved_change.h"
#include "persistence/store_access.h"
#include "runtime/approval_runtime.h"
#include "runtime/session_runtime/record_views.h"
#include "session_manager/chat_state.h"
#include "session_manager/session_manager.h"

namespace vantor::commands::runtime_channel::runtime_session_ops {

namespace session_runtime = runtime::session_runtime;

namespace {

inline constexpr const char* kChatRuntimeStateLockPoisoned = "chat runtime state lock 已损坏";

// What the three record listings read from their payload.
struct RecordQuery {
  std::string session_id;
  bool include_child_sessions = false;
  std::optional<std::string> runtime_id;
  std::optional<std::size_t> limit;
};

RecordQuery record_query(const Json& payload) {
  RecordQuery query;
  query.session_id = payload_string(payload, "sessionId").value_or("");
  auto include = payload_field(payload, "includeChildSessions");
  query.include_child_sessions = include && include->is_boolean() && include->get<bool>();
  query.runtime_id = payload_string(payload, "runtimeId");
  query.limit = payload_count(payload, "limit");
  return query;
}

}  // namespace

Result<Json> runtime_state_value(AppState& state, const Json& payload) {
  const std::string key = payload.is_string() ? payload_value_as_string(payload).value_or("") : std::string();
  return state.chat_runtime_states.with(
      [&](const auto& states) -> Json {
        auto found = states.find(key);
        if (found == states.end()) {
          return Json{{"cancelRequested", false}, {"isProcessing", false}, {"partialResponse", ""},
                      {"sessionId", key},         {"success", true},       {"updatedAt", now_i64()}};
        }
        const runtime::types::ChatRuntimeStateRecord& record = found->second;
        return Json{{"cancelRequested", record.cancel_requested},
                    {"error", record.error ? Json(*record.error) : Json(nullptr)},
                    {"isProcessing", record.is_processing},
                    {"partialResponse", record.partial_response},
                    {"sessionId", record.session_id},
                    {"success", true},
                    {"updatedAt", record.updated_at}};
      },
      kChatRuntimeStateLockPoisoned);
}

Result<Json> runtime_trace_value(const AppState& state, const Json& payload) {
  const RecordQuery query = record_query(payload);
  return persistence::with_store(state, [&](const AppStore& store) {
    return session_runtime::trace_value_for_session(store, query.session_id, query.include_child_sessions,
                                                    query.limit);
  });
}

Result<Json> runtime_checkpoints_value(const AppState& state, const Json& payload) {
  const RecordQuery query = record_query(payload);
  return persistence::with_store(state, [&](const AppStore& store) {
    return session_runtime::checkpoints_value_for_session(store, query.session_id, query.include_child_sessions,
                                                          query.runtime_id, query.limit);
  });
}

Result<Json> runtime_tool_results_value(const AppState& state, const Json& payload) {
  const RecordQuery query = record_query(payload);
  return persistence::with_store(state, [&](const AppStore& store) {
    return session_runtime::tool_results_value_for_session(store, query.session_id, query.include_child_sessions,
                                                           query.runtime_id, query.limit);
  });
}

Result<Json> runtime_approvals_value(AppState& state) {
  auto snapshot = runtime::approval_runtime::runtime_approval_snapshot(state);
  if (!snapshot) return fail(snapshot.error());
  return snapshot->to_value();
}

Result<Json> fork_runtime_session(AppState& state, const Json& payload) {
  const std::string session_id = payload_string(payload, "sessionId").value_or("");
  // The fork is answered once its session and copied history are on disk; a save that
  // fails takes the fork back out.
  auto forked = sessions::saved_session_change(state, {}, [&] {
    return persistence::with_store_mut(state, [&](AppStore& store) -> Json {
      auto forked = session_manager::fork_session(store, session_id);
      if (!forked) return Json{{"error", "会话不存在"}, {"success", false}};
      return Json{{"forkedSessionId", forked->session.id}, {"sessionId", session_id}, {"success", true}};
    });
  });
  if (!forked) return Json{{"error", forked.error()}, {"success", false}};
  return forked;
}

Result<Json> runtime_resume_value(const Json& payload) {
  return Json{{"sessionId", payload_string(payload, "sessionId").value_or("")}, {"success", true}};
}

}  // namespace vantor::commands::runtime_channel::runtime_session_ops
