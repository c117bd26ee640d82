#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/runtime_collab/runtime_collab.h"
#include "commands/runtime_collab/frame.h"
#include "commands/runtime_collab/requests.h"
#include "persistence/store_access.h"
#include "persistence/store_journal.h"
#include "runtime/collab_runtime/task_lifecycle.h"
#include "runtime/collab_runtime/tasks.h"
#include "store/app_store.h"

namespace vantor::commands::runtime_collab {

namespace {

using runtime_records::CollabTaskRecord;

// Runs a task step that moves the task along its life (retry, a life-cycle action, pin)
// and announces it with the word of that move as "transition".
template <class Step>
Result<Json> run_task_transition(const state::AppHandle& app, AppState& state, std::string_view transition,
                                 Step&& step) {
  // Journalled, as the other changes of a team's records are.
  auto task = persistence::with_journalled_store_change(state, persistence::JournalledLists::team,
                                                        std::forward<Step>(step));
  if (!task) return fail(std::move(task.error()));
  Json value = write_record_value(*task);
  Json change = collab_change_payload(task->session_id, "task", value);
  change["transition"] = std::string(transition);
  emit_collab_change(app, kTaskChangedEvent, std::move(change));
  return value;
}

}  // namespace

Result<Json> list_tasks_value(const state::AppHandle&, AppState& state, const SessionIdRequest& request) {
  const auto& session_id = request.session_id;
  if (!session_id) return fail("缺少 sessionId");
  return persistence::with_store(state, [&](const store::AppStore& store) {
    Json tasks = Json::array();
    for (const auto& task : runtime::collab_runtime::list_collab_tasks(store, *session_id)) {
      tasks.push_back(write_record_value(task));
    }
    return tasks;
  });
}

Result<Json> create_task_value(const state::AppHandle& app, AppState& state,
                               const runtime::collab_runtime::CollabTaskCreateRequest& request) {
  return run_record_change(app, state, kTaskChangedEvent, "task", [&](store::AppStore& store) {
    return runtime::collab_runtime::create_collab_task(store, request);
  });
}

Result<Json> update_task_value(const state::AppHandle& app, AppState& state,
                               const runtime::collab_runtime::CollabTaskUpdateRequest& request) {
  return run_record_change(app, state, kTaskChangedEvent, "task", [&](store::AppStore& store) {
    return runtime::collab_runtime::update_collab_task(store, request);
  });
}

Result<Json> retry_task_value(const state::AppHandle& app, AppState& state,
                              const runtime::collab_runtime::CollabTaskRetryRequest& request) {
  return run_task_transition(app, state, "retry", [&](store::AppStore& store) {
    return runtime::collab_runtime::retry_collab_task(store, request);
  });
}

Result<Json> transition_task_value(const state::AppHandle& app, AppState& state,
                                   const runtime::collab_runtime::CollabTaskTransitionRequest& request,
                                   std::string_view action) {
  return run_task_transition(app, state, action, [&](store::AppStore& store) {
    return runtime::collab_runtime::transition_collab_task(store, request, action);
  });
}

Result<Json> pin_task_session_value(const state::AppHandle& app, AppState& state,
                                    const runtime::collab_runtime::CollabTaskPinRequest& request) {
  return run_task_transition(app, state, "pin-session", [&](store::AppStore& store) {
    return runtime::collab_runtime::pin_collab_task_session(store, request);
  });
}

}  // namespace vantor::commands::runtime_collab
