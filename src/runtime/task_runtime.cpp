#include "runtime/task_runtime.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "runtime/kestrix_orchestration.h"
#include "runtime/work_items.h"
#include "store/app_store.h"

namespace vantor::runtime::task_runtime {

using runtime_records::IntentRoute;
using runtime_records::RuntimeCheckpoint;
using runtime_records::RuntimeNode;
using runtime_records::RuntimeTask;
using runtime_records::RuntimeTrace;

namespace {

bool route_flag_from_object(const Json& route, std::string_view key) {
  const Json* flag = json_member(&route, key);
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

// Read through the route's JSON form, as every caller that holds only the JSON does.
bool route_wants_multi_agent_steps(const IntentRoute& route) {
  const Json value = route.into_value();
  if (auto read_back = IntentRoute::from_value(value)) {
    return read_back->requires_multi_agent || read_back->requires_long_running_task;
  }
  return route_flag_from_object(value, "requiresMultiAgent") ||
         route_flag_from_object(value, "requiresLongRunningTask");
}

}  // namespace

RuntimeNode pending_node(std::string id, std::string type, std::string title) {
  RuntimeNode node;
  node.id = std::move(id);
  node.type = std::move(type);
  node.status = "pending";
  node.title = std::move(title);
  return node;
}

RuntimeTask create_runtime_task(std::string task_type, std::string status, std::string runtime_mode,
                                std::optional<std::string> owner_session_id,
                                std::optional<std::string> goal, const IntentRoute& route,
                                std::optional<Json> metadata) {
  RuntimeTask task;
  task.id = make_id("task");
  task.task_type = std::move(task_type);
  task.status = std::move(status);
  task.runtime_mode = std::move(runtime_mode);
  task.owner_session_id = std::move(owner_session_id);
  task.goal = std::move(goal);
  task.metadata = std::move(metadata);
  task.route = route;
  task.intent = route.intent;
  task.role_id = route.recommended_role;
  task.current_node = "plan";

  task.graph.push_back(pending_node("plan", "plan", "Plan"));
  task.graph.push_back(pending_node("retrieve", "retrieve", "Retrieve"));
  if (route_wants_multi_agent_steps(route)) {
    task.graph.push_back(pending_node("spawn_agents", "spawn_agents", "Spawn Agents"));
    task.graph.push_back(pending_node("handoff", "handoff", "Handoff"));
    task.graph.push_back(pending_node("review", "review", "Review"));
  }
  task.graph.push_back(pending_node("execute_tools", "execute_tools", "Execute"));
  task.graph.push_back(pending_node("save_artifact", "save_artifact", "Save Artifact"));

  task.checkpoints.push_back(RuntimeCheckpoint::create("route", "plan", route.reasoning, route.into_value()));
  const std::int64_t now = now_i64();
  task.created_at = now;
  task.updated_at = now;
  return task;
}

RuntimeTask store_runtime_task(store::AppStore& store, std::string task_type, std::string runtime_mode,
                               std::optional<std::string> owner_session_id, std::optional<std::string> goal,
                               const IntentRoute& route, std::optional<Json> metadata) {
  RuntimeTask task = create_runtime_task(std::move(task_type), "pending", runtime_mode,
                                         std::move(owner_session_id), std::move(goal), route,
                                         std::move(metadata));
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  Json payload = {{"goal", text_or_null(task.goal)},
                  {"intent", text_or_null(task.intent)},
                  {"roleId", text_or_null(task.role_id)},
                  {"route", route.into_value()},
                  {"runtimeMode", std::move(runtime_mode)}};
  store.runtime_task_traces.push_back(RuntimeTrace::create(task.id, std::nullopt, std::nullopt, std::nullopt,
                                                           std::nullopt, "created", std::move(payload)));
  store.runtime_tasks.push_back(task);
  return task;
}

void mark_task_running(RuntimeTask& task, std::string summary) {
  const std::int64_t now = now_i64();
  task.status = "running";
  task.updated_at = now;
  if (!task.started_at) task.started_at = now;
  task.current_node = "plan";
  set_runtime_graph_node(task.graph, "plan", "running", std::move(summary), std::nullopt);
}

void set_runtime_graph_node(std::vector<RuntimeNode>& graph, std::string_view node_id, std::string status,
                            std::optional<std::string> summary, std::optional<std::string> error) {
  auto node = std::find_if(graph.begin(), graph.end(), [&](const RuntimeNode& n) { return n.id == node_id; });
  if (node == graph.end()) return;
  node->status = std::move(status);
  if (node->status == "running" && !node->started_at) node->started_at = now_i64();
  if (node->status == "completed" || node->status == "failed" || node->status == "skipped") {
    node->completed_at = now_i64();
  }
  if (summary) node->summary = std::move(summary);
  if (error) node->error = std::move(error);
}

void record_runtime_node(std::vector<RuntimeNode>& graph, std::vector<RuntimeNodeChange>& changes,
                         std::string node_id, std::string status, std::optional<std::string> summary,
                         std::optional<std::string> error) {
  set_runtime_graph_node(graph, node_id, status, summary, error);
  changes.push_back(RuntimeNodeChange{std::move(node_id), std::move(status), std::move(summary), std::move(error)});
}

void record_runtime_checkpoint(RuntimeTask& task, std::vector<SavedRuntimeCheckpoint>& saved,
                               RuntimeCheckpoint checkpoint) {
  saved.push_back(SavedRuntimeCheckpoint{checkpoint.type, checkpoint.summary, checkpoint.payload});
  task.checkpoints.push_back(std::move(checkpoint));
}

std::vector<std::string> role_sequence_for_route(const Json& route) {
  const std::optional<std::string> intent = payload_string(route, "intent");
  if (intent) {
    if (*intent == "automation" || *intent == "long_running_task" || *intent == "memory_maintenance") {
      return {"planner", "ops-coordinator", "reviewer"};
    }
    if (*intent == "image_creation" || *intent == "cover_generation") {
      return {"planner", "researcher", "image-director", "reviewer"};
    }
    if (*intent == "advisor_persona" || *intent == "manuscript_creation") {
      return {"planner", "researcher", "copywriter", "reviewer"};
    }
    if (*intent == "knowledge_retrieval") return {"planner", "researcher", "reviewer"};
  }
  return {payload_string(route, "recommendedRole").value_or("planner")};
}

namespace {

inline constexpr const char* kReviewerRejectedExecution = "reviewer rejected execution";

// The trimmed "summary" text of a plan when it has a non-blank one.
std::optional<std::string> plan_summary(const std::optional<Json>& plan) {
  if (!plan) return std::nullopt;
  return payload_string(*plan, "summary");
}

store::WorkItemRecord resume_work_item(const RuntimeTask& task, const IntentRoute& route, std::string type,
                                std::string_view title, std::string summary, std::string description,
                                std::string extra_key, Json extra_value, std::int64_t priority) {
  const std::string intent_text = trim_text(route.intent).empty() ? std::string("task") : route.intent;
  Json metadata = {{"taskId", task.id},
                   {"sessionId", task.owner_session_id ? Json(*task.owner_session_id) : Json(nullptr)},
                   {"intent", route.intent},
                   {std::move(extra_key), std::move(extra_value)}};
  store::WorkItemRecord item = create_work_item(std::move(type), std::string(title) + intent_text, std::move(summary),
                                         std::move(description), std::move(metadata), priority);
  item.refs.task_ids = {task.id};
  if (task.owner_session_id) item.refs.session_ids = {*task.owner_session_id};
  return item;
}

}  // namespace

AppliedTaskResumeExecution apply_task_resume_execution(store::AppStore& store, std::string_view task_id,
                                                       const PreparedTaskResumeExecution& prepared,
                                                       std::optional<runtime_records::RuntimeArtifact> saved_artifact) {
  AppliedTaskResumeExecution applied;
  auto found = std::find_if(store.runtime_tasks.begin(), store.runtime_tasks.end(),
                            [&](const RuntimeTask& task) { return task.id == task_id; });
  if (found == store.runtime_tasks.end()) {
    applied.response = Json{{"error", "任务不存在"}, {"success", false}};
    return applied;
  }
  RuntimeTask& task = *found;
  const IntentRoute& route = prepared.route;
  const bool blocked = prepared.blocked();
  auto& changes = applied.node_changes;
  auto& saved = applied.checkpoint_events;

  task.intent = route.intent;
  task.role_id = route.recommended_role;
  task.route = route;
  task.current_node = "execute_tools";

  const std::string plan_text = trim_text(route.reasoning).empty() ? std::string("route resolved") : route.reasoning;
  record_runtime_node(task.graph, changes, "plan", "completed", plan_text, std::nullopt);
  record_runtime_node(task.graph, changes, "retrieve", "completed", "runtime context prepared", std::nullopt);
  if (prepared.orchestration) {
    record_runtime_node(task.graph, changes, "spawn_agents", "completed", "subagent orchestration completed",
                        std::nullopt);
    task.artifacts.push_back(runtime_records::RuntimeArtifact::create("subagent-orchestration", "Subagent Orchestration",
                                                            std::nullopt, std::nullopt, prepared.orchestration));
    record_runtime_checkpoint(task, saved,
                              RuntimeCheckpoint::create("orchestration", "spawn_agents",
                                                        "subagent orchestration completed", prepared.orchestration));
  }
  if (prepared.repair_plan) {
    record_runtime_node(task.graph, changes, "review", "failed", "reviewer requested repair",
                        std::string(kReviewerRejectedExecution));
    task.artifacts.push_back(runtime_records::RuntimeArtifact::create("repair-plan", "Repair Plan", std::nullopt, std::nullopt,
                                                            prepared.repair_plan));
    record_runtime_checkpoint(
        task, saved,
        RuntimeCheckpoint::create("repair", "review",
                                  plan_summary(prepared.repair_plan).value_or("review repair plan generated"),
                                  prepared.repair_plan));
  }
  if (prepared.repair_pass) {
    record_runtime_node(task.graph, changes, "handoff", "completed", "repair pass completed", std::nullopt);
    task.artifacts.push_back(runtime_records::RuntimeArtifact::create("repair-pass", "Repair Pass", std::nullopt, std::nullopt,
                                                            prepared.repair_pass));
    record_runtime_checkpoint(task, saved,
                              RuntimeCheckpoint::create("repair_pass", "handoff", "repair pass completed",
                                                        prepared.repair_pass));
  }
  std::vector<store::WorkItemRecord> work_items;
  if (saved_artifact) {
    record_runtime_node(task.graph, changes, "save_artifact", "completed", "artifact saved", std::nullopt);
    task.artifacts.push_back(*saved_artifact);
    const Json artifact_value = write_record_value(*saved_artifact);
    record_runtime_checkpoint(task, saved,
                              RuntimeCheckpoint::create("save_artifact", "save_artifact", "artifact saved",
                                                        artifact_value));
    work_items.push_back(resume_work_item(task, route, "runtime-artifact", "Runtime Artifact · ", route.goal,
                                          saved_artifact->path.value_or(""), "artifact", artifact_value, 2));
  }
  if (blocked) {
    record_runtime_node(task.graph, changes, "execute_tools", "failed", "execution blocked by reviewer",
                        std::string(kReviewerRejectedExecution));
    if (prepared.repair_plan) {
      work_items.push_back(resume_work_item(task, route, "runtime-repair", "Runtime Repair · ",
                                            plan_summary(prepared.repair_plan).value_or("reviewer repair required"),
                                            route.goal, "repair", *prepared.repair_plan, 1));
    }
  } else {
    record_runtime_node(task.graph, changes, "review", "completed", "reviewer approved execution", std::nullopt);
    record_runtime_node(task.graph, changes, "execute_tools", "completed", "execution completed", std::nullopt);
  }

  const std::int64_t now = now_i64();
  if (blocked) {
    task.status = "failed";
    task.last_error = kReviewerRejectedExecution;
  } else {
    task.status = "completed";
    task.last_error.reset();
  }
  task.completed_at = now;
  task.updated_at = now;
  const std::string id = task.id;

  for (store::WorkItemRecord& item : work_items) store.work_items.push_back(std::move(item));
  auto trace = [&](std::string event_type, std::optional<Json> payload) {
    store.runtime_task_traces.push_back(RuntimeTrace::create(id, std::nullopt, std::nullopt, std::nullopt,
                                                             std::nullopt, std::move(event_type), std::move(payload)));
  };
  trace("resumed", Json{{"route", prepared.route_value}});
  if (prepared.orchestration) trace("subagent.completed", prepared.orchestration);
  if (prepared.repair_plan) trace("repair.generated", prepared.repair_plan);
  if (prepared.repair_pass) trace("repair.pass_completed", prepared.repair_pass);
  trace(blocked ? "failed" : "completed", std::nullopt);

  // The outcome stands whatever the project sync answers.
  (void)kestrix_orchestration::sync_kestrix_project_from_runtime_task(store, id);

  applied.response = Json{{"error", blocked ? Json(kReviewerRejectedExecution) : Json(nullptr)},
                          {"success", !blocked},
                          {"taskId", id}};
  return applied;
}

}  // namespace vantor::runtime::task_runtime
