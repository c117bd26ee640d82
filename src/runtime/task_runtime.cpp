#include "runtime/task_runtime.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/payload.h"
#include "store/app_store.h"

namespace vantor::runtime::task_runtime {

using types::IntentRoute;
using types::RuntimeCheckpoint;
using types::RuntimeNode;
using types::RuntimeTask;
using types::RuntimeTrace;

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

RuntimeTask store_runtime_task(AppStore& store, std::string task_type, std::string runtime_mode,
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

}  // namespace vantor::runtime::task_runtime
