/*
 * Holds the store and value steps around a child's run: linking children to a parent runtime id,
 * deriving the child's route, and giving a failed child an output, a log line and failed records.
 * The failure functions share one config, spawn result and error text, so the output, the line and
 * the store describe the same child. They do not call each other; a caller that needs the complete
 * picture of a failure calls the three of them.
 */
#include "runtime/subagents/orchestration_run.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/payload.h"
#include "runtime/collab_runtime/reports.h"
#include "runtime/collab_runtime/tasks.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::spawner {
namespace {

// The failure line keeps this much of the error; the whole text goes everywhere else.
constexpr std::size_t kFailedLineErrorChars = 1200;

// The first match wins when an id repeats, and null means none was found. The pointer leads into
// the vector, so it must not be used after the vector grows or shrinks.
template <class Record>
Record* first_with_id(std::vector<Record>& records, std::string_view id) {
  auto it = std::find_if(records.begin(), records.end(), [&](const Record& record) { return record.id == id; });
  return it == records.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> ensure_parent_runtime_id(store::AppStore& store, std::string_view parent_task_id,
                                                    const std::optional<std::string>& owner_session_id) {
  if (auto* task = first_with_id(store.runtime_tasks, parent_task_id)) {
    // A new id is written to the task before it is returned, so the next call for the same parent
    // gives the same one and its children stay under one runtime.
    if (!task->runtime_id) task->runtime_id = make_id("runtime");
    return task->runtime_id;
  }
  if (!owner_session_id) return std::nullopt;
  store::ChatSessionRecord* session = first_with_id(store.chat_sessions, *owner_session_id);
  if (session == nullptr) return std::nullopt;
  // The metadata is edited as a copy and stored back whole, which keeps its other keys. Metadata
  // that is absent or not an object is replaced by an object holding just "runtimeId".
  Json metadata = session->metadata && session->metadata->is_object() ? *session->metadata : Json::object();
  const auto found = metadata.find("runtimeId");
  // An empty text there is still the session's id: it is used as it stands.
  std::string runtime_id =
      found != metadata.end() && found->is_string() ? found->get<std::string>() : make_id("runtime");
  metadata["runtimeId"] = runtime_id;
  session->metadata = std::move(metadata);
  return runtime_id;
}

runtime_records::IntentRoute child_route_for_role(const runtime_records::IntentRoute& parent_route,
                                                 std::string_view role_id, std::string_view parent_task_id) {
  // The copy carries the remaining fields of the parent's route to the child unchanged. Role
  // "planner" under parent "task-5" gets the reasoning "child-runtime:planner; parentTask=task-5".
  runtime_records::IntentRoute route = parent_route;
  route.recommended_role = std::string(role_id);
  route.requires_long_running_task = false;
  route.requires_multi_agent = false;
  route.reasoning = fmt::format("child-runtime:{}; parentTask={}", role_id, parent_task_id);
  route.source = "subagent-runtime";
  return route;
}

types::SubAgentOutput failed_subagent_output(const types::SubAgentConfig& config,
                                             const types::SubAgentSpawnResult& spawn, const std::string& error) {
  types::SubAgentOutput output;
  // The error text is both the summary and the single issue, so a reader of either finds the
  // cause. Artifact, handoff, risks and learning candidates are left at their empty defaults.
  output.role_id = config.role_id;
  output.summary = error;
  output.issues = {Json{{"message", error}}};
  output.approved = false;
  output.child_task_id = spawn.child_task_id;
  output.child_session_id = spawn.child_session_id;
  output.status = "failed";
  return output;
}

std::string subagent_failed_line(const types::SubAgentConfig& config, const types::SubAgentSpawnResult& spawn,
                                 std::string_view error) {
  return fmt::format("[subagent][failed] role={} | parentTaskId={} | childTaskId={} | childSessionId={} | error={}",
                     config.role_id, config.parent_task_id, spawn.child_task_id, spawn.child_session_id,
                     snippet(error, kFailedLineErrorChars));
}

void record_child_failure(store::AppStore& store, const types::SubAgentConfig& config,
                          const types::SubAgentSpawnResult& spawn, const std::string& error) {
  // A child task that is no longer in the store skips only this block; the trace below is appended
  // all the same.
  if (auto* task = first_with_id(store.runtime_tasks, spawn.child_task_id)) {
    // One clock reading serves both fields, so the completion and update times of the failed task
    // are equal.
    const std::int64_t now = now_ms();
    task->status = "failed";
    task->last_error = error;
    task->completed_at = now;
    task->updated_at = now;
    task->aggregation_status = "failed";
  }
  store.runtime_task_traces.push_back(runtime_records::RuntimeTrace::create(
      spawn.child_task_id, spawn.child_runtime_id, std::nullopt, config.parent_task_id, std::string("review"),
      "failed", Json{{"error", error}, {"roleId", config.role_id}}));

  // The team steps need the session, the member and the task together. A child whose team records
  // could not be made has no team ids and ends here, with its task and trace already written.
  if (!config.collab_session_id || !spawn.collab_member_id || !spawn.collab_task_id) return;
  (void)collab_runtime::submit_collab_report(
      store, Json{{"blockers", Json::array({"subagent_execution_failed"})},
                  {"memberId", *spawn.collab_member_id},
                  {"payload",
                   {{"childSessionId", spawn.child_session_id},
                    {"childTaskId", spawn.child_task_id},
                    {"roleId", config.role_id}}},
                  {"reportType", "failure"},
                  {"sessionId", *config.collab_session_id},
                  {"status", "failed"},
                  {"summary", error},
                  {"taskId", *spawn.collab_task_id}});
  // The task update does not depend on the report: the report's result is discarded, so an error
  // there still lets the team task be marked failed.
  collab_runtime::CollabTaskUpdateRequest failed;
  failed.task_id = *spawn.collab_task_id;
  failed.status = "failed";
  failed.result_summary = normalize_optional_string(error);
  (void)collab_runtime::update_collab_task(store, failed);
}

}  // namespace vantor::runtime::subagents::spawner
