/*
 * Maps the runner state and the tasks and projects nested in it between JSON and their structs,
 * and builds the default heartbeat settings. The nested records are described before the state
 * that holds lists of them. Strictness differs by record: the state and both task kinds insist on
 * their required keys, while a project accepts gaps. Default values therefore reach a state
 * through default construction, not through reading an incomplete one.
 */
#include "runtime_records/kestrix_state.h"

#include "record_io/codec.h"

namespace vantor {

// The timing keys are optional because the modes need different ones: an "interval" task can leave
// `time`, `weekdays` and `runAt` as null. `weekdays` keeps an absent list apart from an empty one,
// so check that it has a value before reading it. Whether the keys present suit the `mode` is not
// checked here.
VANTOR_RECORD(runtime_records::KestrixScheduledTaskRecord, "KestrixScheduledTaskRecord",
    required("id", &R::id), required("name", &R::name), required("enabled", &R::enabled),
    required("mode", &R::mode), required("prompt", &R::prompt), optional("projectId", &R::project_id),
    optional("intervalMinutes", &R::interval_minutes), optional("time", &R::time),
    optional("weekdays", &R::weekdays), optional("runAt", &R::run_at), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at), optional("lastRunAt", &R::last_run_at),
    optional("lastResult", &R::last_result), optional("lastError", &R::last_error),
    optional("nextRunAt", &R::next_run_at));

// The interval is required here, unlike in a scheduled task, and so are both round counters.
// Nothing here stops `completedRounds` from exceeding `totalRounds`, so code that subtracts them
// must allow for a negative result.
VANTOR_RECORD(runtime_records::KestrixLongCycleTaskRecord, "KestrixLongCycleTaskRecord",
    required("id", &R::id), required("name", &R::name), required("enabled", &R::enabled),
    required("status", &R::status), required("objective", &R::objective),
    required("stepPrompt", &R::step_prompt), optional("projectId", &R::project_id),
    required("intervalMinutes", &R::interval_minutes), required("totalRounds", &R::total_rounds),
    required("completedRounds", &R::completed_rounds), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at), optional("lastRunAt", &R::last_run_at),
    optional("lastResult", &R::last_result), optional("lastError", &R::last_error),
    optional("nextRunAt", &R::next_run_at));

// An empty object is a valid project, with "" as its id and status. A missing `createdAt` stays
// absent, but a missing `updatedAt` becomes "", so the two need different tests.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::KestrixProjectRecord, "KestrixProjectRecord",
    defaulted("id", &R::id), defaulted("goal", &R::goal), optional("platform", &R::platform),
    optional("taskType", &R::task_type), defaulted("status", &R::status), optional("runId", &R::run_id),
    optional("graphId", &R::graph_id), optional("runtimeTaskId", &R::runtime_task_id),
    optional("collabSessionId", &R::collab_session_id), optional("contentFormat", &R::content_format),
    optional("artifactPath", &R::artifact_path), defaulted("artifacts", &R::artifacts),
    defaulted("checkpoints", &R::checkpoints), defaulted("learningCandidates", &R::learning_candidates),
    defaulted("skillRuns", &R::skill_runs), optional("metadata", &R::metadata),
    optional("createdAt", &R::created_at), defaulted("updatedAt", &R::updated_at));

// The member initialisers of the runner state are its default, not reading defaults:
// every key that is not optional must be stored.
VANTOR_RECORD(runtime_records::KestrixStateRecord, "KestrixStateRecord",
    required("enabled", &R::enabled), required("lockState", &R::lock_state),
    optional("blockedBy", &R::blocked_by), required("intervalMinutes", &R::interval_minutes),
    required("keepAliveWhenNoWindow", &R::keep_alive_when_no_window),
    required("maxProjectsPerTick", &R::max_projects_per_tick),
    required("maxAutomationPerTick", &R::max_automation_per_tick), required("isTicking", &R::is_ticking),
    optional("currentProjectId", &R::current_project_id),
    optional("currentAutomationTaskId", &R::current_automation_task_id),
    optional("nextAutomationFireAt", &R::next_automation_fire_at),
    required("inFlightTaskIds", &R::in_flight_task_ids),
    required("inFlightLongCycleTaskIds", &R::in_flight_long_cycle_task_ids),
    required("heartbeatInFlight", &R::heartbeat_in_flight), optional("lastTickAt", &R::last_tick_at),
    optional("nextTickAt", &R::next_tick_at), optional("nextMaintenanceAt", &R::next_maintenance_at),
    optional("lastError", &R::last_error), required("heartbeat", &R::heartbeat),
    required("scheduledTasks", &R::scheduled_tasks), required("longCycleTasks", &R::long_cycle_tasks),
    required("projects", &R::projects));

}  // namespace vantor

namespace vantor::runtime_records {

VANTOR_DEFINE_RECORD_IO(KestrixScheduledTaskRecord)
VANTOR_DEFINE_RECORD_IO(KestrixLongCycleTaskRecord)
VANTOR_DEFINE_RECORD_IO(KestrixProjectRecord)
VANTOR_DEFINE_RECORD_IO(KestrixStateRecord)

Json default_kestrix_heartbeat() {
  // The JSON library makes an object of this list because each entry is a pair that starts with a
  // text; one entry of another shape would turn the whole value into an array. Each call returns a
  // new value, so changing the heartbeat of one state leaves the defaults of later ones untouched.
  return Json{{"enabled", true},
              {"intervalMinutes", 30},
              {"reportToMainSession", true},
              {"suppressEmptyReport", true}};
}

}  // namespace vantor::runtime_records
