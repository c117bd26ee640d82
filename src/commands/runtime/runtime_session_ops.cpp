/*
 * Serves one chat session from three places: run states held in memory, records in the store and
 * the approval register. The three listings share one pattern, a read through with_store that
 * hands the query to a record view after kept_records has normalised its limit. The fork nests its
 * store change inside saved_session_change, so the change and its save succeed or fail together.
 * Failures to reach the data come back as a failed Result, except in the fork, which turns them
 * into a JSON answer.
 */
#include "commands/runtime/runtime_session_ops.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/sessions/saved_change.h"
#include "persistence/store_access.h"
#include "runtime/approval_runtime.h"
#include "session_runtime/record_views.h"
#include "session_manager/chat_state.h"
#include "session_manager/session_manager.h"

namespace vantor::commands::runtime_channel::runtime_session_ops {


namespace {

inline constexpr const char* kChatRuntimeStateLockPoisoned = "chat runtime state lock 已损坏";

// The listings' limit as the record views take it: none for 0 or less.
std::optional<std::size_t> kept_records(const RuntimeRecordQuery& query) {
  // The sign is tested before the cast, because a negative limit would become a huge std::size_t.
  // So -5 and 0 give no limit, while 20 gives 20.
  if (!query.limit || *query.limit <= 0) return std::nullopt;
  return static_cast<std::size_t>(*query.limit);
}

}  // namespace

Result<Json> runtime_state_value(AppState& state, std::string_view session_id) {
  const std::string key(session_id);
  return state.chat_runtime_states.with(
      [&](const auto& states) -> Json {
        auto found = states.find(key);
        // The idle answer is built on the spot; asking about an unknown session adds no entry to
        // the map.
        if (found == states.end()) {
          return Json{{"cancelRequested", false}, {"isProcessing", false}, {"partialResponse", ""},
                      {"sessionId", key},         {"success", true},       {"updatedAt", now_i64()}};
        }
        const runtime_records::ChatRuntimeStateRecord& record = found->second;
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

// The trace view is given no runtime id, so query.runtime_id has no effect here, unlike in the two
// listings below.
Result<Json> runtime_trace_value(const AppState& state, const RuntimeRecordQuery& query) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return session_runtime::trace_value_for_session(store, query.session_id, query.include_child_sessions,
                                                    kept_records(query));
  });
}

Result<Json> runtime_checkpoints_value(const AppState& state, const RuntimeRecordQuery& query) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return session_runtime::checkpoints_value_for_session(store, query.session_id, query.include_child_sessions,
                                                          query.runtime_id, kept_records(query));
  });
}

Result<Json> runtime_tool_results_value(const AppState& state, const RuntimeRecordQuery& query) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return session_runtime::tool_results_value_for_session(store, query.session_id, query.include_child_sessions,
                                                           query.runtime_id, kept_records(query));
  });
}

Result<Json> runtime_approvals_value(AppState& state) {
  auto snapshot = runtime::approval_runtime::runtime_approval_snapshot(state);
  if (!snapshot) return fail(snapshot.error());
  return snapshot->to_value();
}

Result<Json> fork_runtime_session(AppState& state, const std::string& session_id) {
  // The fork is answered once its session and copied history are on disk; a save that
  // fails takes the fork back out.
  auto forked = sessions::saved_session_change(state, {}, [&] {
    return persistence::with_store_mut(state, [&](store::AppStore& store) -> Json {
      auto forked = session_manager::fork_session(store, session_id);
      // An unknown session is an ordinary JSON value here, not a failed Result, so the surrounding
      // save still goes ahead and this answer leaves through the last return.
      if (!forked) return Json{{"error", "会话不存在"}, {"success", false}};
      return Json{{"forkedSessionId", forked->session.id}, {"sessionId", session_id}, {"success", true}};
    });
  });
  // A failed change or save is folded into the same shape as the unknown session, so a caller has
  // to read "success" to tell how the fork went.
  if (!forked) return Json{{"error", forked.error().message()}, {"success", false}};
  return forked;
}

// Echoes the id without looking the session up, so the answer is the same for an id that no
// session has.
Result<Json> runtime_resume_value(std::string_view session_id) {
  return Json{{"sessionId", std::string(session_id)}, {"success", true}};
}

}  // namespace vantor::commands::runtime_channel::runtime_session_ops
