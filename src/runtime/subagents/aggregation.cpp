#include "runtime/subagents/aggregation.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::aggregation {

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::optional<std::string> fallback_summary(const store::AppStore& store, std::string_view child_task_id) {
  const auto task = std::find_if(store.runtime_tasks.begin(), store.runtime_tasks.end(),
                                 [&](const auto& candidate) { return candidate.id == child_task_id; });
  if (task == store.runtime_tasks.end()) return std::nullopt;

  // The newest record decides, a checkpoint before any artifact.
  for (auto it = task->checkpoints.rbegin(); it != task->checkpoints.rend(); ++it) {
    if (it->type == "subagent.output") return it->summary;
  }
  for (auto it = task->artifacts.rbegin(); it != task->artifacts.rend(); ++it) {
    if (it->type != "subagent-output") continue;
    if (!it->payload) return std::nullopt;
    return payload_string(*it->payload, "summary");
  }
  return std::nullopt;
}

Json build_orchestration_value(const store::AppStore& store, std::vector<types::SubAgentOutput> outputs) {
  Json list = Json::array();
  for (auto& output : outputs) {
    std::optional<std::string> stored;
    if (output.child_task_id) stored = fallback_summary(store, *output.child_task_id);

    Json item = Json::object();
    item["approved"] = output.approved;
    item["artifact"] = text_or_null(output.artifact);
    item["childSessionId"] = text_or_null(output.child_session_id);
    item["childTaskId"] = text_or_null(output.child_task_id);
    item["handoff"] = text_or_null(output.handoff);
    item["issues"] = std::move(output.issues);
    item["learningCandidates"] = std::move(output.learning_candidates);
    item["risks"] = std::move(output.risks);
    item["roleId"] = std::move(output.role_id);
    item["status"] = std::move(output.status);
    item["summary"] = stored ? std::move(*stored) : std::move(output.summary);
    list.push_back(std::move(item));
  }
  Json value = Json::object();
  value["outputs"] = std::move(list);
  value["promptSection"] = "subagent orchestration completed";
  value["runtimeMode"] = "real-child-runtime";
  return value;
}

}  // namespace vantor::runtime::subagents::aggregation
