/*
 * Carries a stored task through routing, sub-agents, an optional repair and an artifact in one
 * call. PreparedTaskResumeExecution collects what each step yields, and
 * apply_task_resume_execution then writes it into the store as one saved change. Before the slow
 * steps the task is marked running; once the take_back guard exists, leaving early undoes that
 * mark. Events go out last, so listeners hear only of an outcome that has been saved.
 */
#include "commands/runtime/runtime_task_resume.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/runtime/runtime_orchestration.h"
#include "persistence/saved_store_change.h"
#include "events/runtime_events.h"
#include "persistence/store_access.h"
#include "runtime/agent_engine.h"
#include "runtime/orchestration_runtime.h"
#include "runtime/subagents.h"

namespace vantor::commands::runtime_channel::runtime_task_resume {

using runtime_records::IntentRoute;
using runtime::task_runtime::PreparedTaskResumeExecution;
using runtime_records::RuntimeTask;

namespace {

Json missing_task_answer() { return Json{{"error", "任务不存在"}, {"success", false}}; }

// Keeps an absent text absent, so it is not mistaken for an empty one.
events::OptText opt_text(const std::optional<std::string>& text) {
  return text ? events::OptText(*text) : std::nullopt;
}

}  // namespace

Result<Json> resume_runtime_task(const state::AppHandle& app, AppState& state, const std::string& task_id) {
  // The task shows as running while the steps below run; when one of them fails, or the
  // outcome cannot be saved, the mark is taken back, so a refused resume is never found
  // running after a restart.
  auto before_mark = persistence::StorePartsBefore<&store::AppStore::runtime_tasks>::take(state);
  // The earlier state has to be taken before the mark is set, since put_back works from it.
  if (!before_mark) return fail(before_mark.error());
  auto marked = persistence::with_store_mut(state, [&](store::AppStore& store) -> std::optional<RuntimeTask> {
    auto found = std::find_if(store.runtime_tasks.begin(), store.runtime_tasks.end(),
                              [&](const RuntimeTask& task) { return task.id == task_id; });
    if (found == store.runtime_tasks.end()) return std::nullopt;
    runtime::task_runtime::mark_task_running(*found, "route and execution plan resumed");
    // Returns a copy, because the record in the store may change or move once the lock is
    // released.
    return *found;
  });
  if (!marked) return fail(marked.error());
  // Two levels are checked: the Result tells whether the store could be reached, the optional
  // inside it whether the task was found. An unknown task has no mark to undo, so it can leave
  // before the guard is set up.
  if (!*marked) return missing_task_answer();
  // Only the mark is taken back: what others change in the tasks meanwhile stays.
  if (auto noted = before_mark->note_change(state); !noted) return fail(noted.error());
  // The destructor runs on every return below, which lets the steps simply return their error. It
  // refers to before_mark, which is declared earlier and therefore destroyed later.
  struct TakeBackMark {
    AppState& state;
    persistence::StorePartsBefore<&store::AppStore::runtime_tasks>& before;
    bool kept = false;
    ~TakeBackMark() {
      if (!kept) before.put_back(state);
    }
  } take_back{state, *before_mark};
  // Refers to the local copy, so it can be read without the lock, but it does not show what others
  // change in the stored task meanwhile.
  const RuntimeTask& task = **marked;

  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());

  const std::string goal = task.goal.value_or("");
  PreparedTaskResumeExecution prepared;
  // A route stored with the task is reused; only a task without one gets a direct route, built
  // from its mode, goal and metadata.
  prepared.route = task.route ? *task.route
                              : runtime::agent_engine::runtime_direct_route_record(task.runtime_mode, goal,
                                                                                     task.metadata);
  prepared.route_value = prepared.route.into_value();

  // Both passes choose real or prompt sub-agents by the same switch.
  auto orchestrate = [&](const std::string& run_task_id, const std::string& run_goal) -> Result<Json> {
    // Mode, owner session, route and metadata are the same for both passes; only the run id and
    // the goal differ. The lambda reads prepared.route by reference, so the route must be settled
    // before the first call.
    if (runtime::subagents::policy::real_subagents_enabled(*settings, task.metadata)) {
      return runtime::subagents::spawner::run_real_subagent_orchestration_for_task(
          &app, state, *settings, task.runtime_mode, run_task_id, task.owner_session_id, prepared.route, run_goal,
          task.metadata, std::nullopt);
    }
    return runtime_orchestration::run_prompt_subagent_orchestration_for_task(
        &app, *settings, task.runtime_mode, run_task_id, task.owner_session_id, prepared.route, run_goal);
  };

  // A "background-maintenance" task goes through orchestration even when its route does not ask
  // for several agents.
  if (prepared.route.requires_multi_agent || task.runtime_mode == "background-maintenance") {
    auto orchestration = orchestrate(task_id, goal);
    if (!orchestration) return fail(orchestration.error());
    prepared.orchestration = std::move(*orchestration);
  }
  // There is at most one repair round. The verdict on the second pass is recorded in
  // repair_rejected and does not start a third.
  if (runtime::orchestration_runtime::reviewer_rejected(prepared.orchestration)) {
    auto plan = runtime_orchestration::run_reviewer_repair_for_task(*settings, task_id, prepared.route, goal,
                                                                    prepared.orchestration);
    if (!plan) return fail(plan.error());
    // Without a "summary" the whole plan is passed on as compact JSON. This has to happen before
    // the plan is moved into prepared below.
    const std::string instructions = payload_string(*plan, "summary").value_or(dump_compact(*plan));
    // For a task "t1" the second pass runs as "t1-repair", with the instructions appended to the
    // original goal.
    auto repair = orchestrate(task_id + "-repair", goal + "\n\nRepair instructions:\n" + instructions);
    if (!repair) return fail(repair.error());
    prepared.repair_plan = std::move(*plan);
    prepared.repair_pass = std::move(*repair);
    prepared.orchestration_rejected = true;
    prepared.repair_rejected = runtime::orchestration_runtime::reviewer_rejected(prepared.repair_pass);
  }

  std::optional<runtime_records::RuntimeArtifact> saved;
  if (!prepared.blocked()) {
    // The repaired result takes the place of the first one when there is a repair pass. A blocked
    // run skips this and reaches the store with no artifact.
    const std::optional<Json>& content = prepared.repair_pass ? prepared.repair_pass : prepared.orchestration;
    auto artifact = runtime_orchestration::save_runtime_task_artifact(state, task_id, prepared.route, goal, content);
    if (!artifact) return fail(artifact.error());
    saved = std::move(*artifact);
  }

  // The outcome is answered once it is on disk; a refused save puts it back.
  auto applied =
      persistence::saved_store_mut<&store::AppStore::runtime_tasks, &store::AppStore::work_items, &store::AppStore::runtime_task_traces,
                                   &store::AppStore::kestrix_state>(state, [&](store::AppStore& store) {
        return runtime::task_runtime::apply_task_resume_execution(store, task_id, prepared, saved);
      });
  if (!applied) return fail(applied.error());
  // Set only after the save has succeeded; otherwise the guard would undo the mark on a task whose
  // outcome is already stored.
  take_back.kept = true;
  emit_task_resume_events(app, task_id, task.owner_session_id, std::move(applied->node_changes),
                          std::move(applied->checkpoint_events));
  return std::move(applied->response);
}

void emit_task_resume_events(const state::AppHandle& app, std::string_view task_id,
                             const std::optional<std::string>& session_id,
                             std::vector<runtime::task_runtime::RuntimeNodeChange> node_changes,
                             std::vector<runtime::task_runtime::SavedRuntimeCheckpoint> checkpoint_events) {
  for (const auto& change : node_changes) {
    events::emit_runtime_task_node_changed(app, task_id, opt_text(session_id), change.node_id, change.status,
                                           opt_text(change.summary), opt_text(change.error));
  }
  // The vector was taken by value, so each payload can be moved out instead of copied.
  for (auto& checkpoint : checkpoint_events) {
    events::emit_runtime_task_checkpoint_saved(app, task_id, opt_text(session_id), checkpoint.checkpoint_type,
                                               checkpoint.summary, std::move(checkpoint.payload));
  }
}

}  // namespace vantor::commands::runtime_channel::runtime_task_resume
