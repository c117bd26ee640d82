#include "runtime/kestrix_orchestration/learning_candidates.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"

namespace vantor::runtime::kestrix_orchestration {
namespace {

constexpr std::string_view kIssuesStatement = "Review Agent found reusable quality issues for this Kestrix run.";

bool is_reviewer(const std::optional<std::string>& role) {
  return role && (*role == "reviewer" || *role == "review_agent");
}

// The members every candidate shares. The id comes from the process's strictly rising
// id source: the items of one output are made within one millisecond, and a plain
// clock reading would hand them all the same id.
Json candidate_frame(const std::string& proposed_by) {
  Json candidate = Json::object();
  candidate["id"] = make_id("kestrix-learning");
  candidate["status"] = "pending";
  candidate["proposedBy"] = proposed_by;
  candidate["createdAt"] = now_iso();
  return candidate;
}

Json task_evidence(std::string_view task_id) {
  Json entry = Json::object();
  entry["taskId"] = std::string(task_id);
  return Json::array({entry});
}

Json candidate_from_item(const Json& item, const std::string& proposed_by, std::string_view task_id) {
  Json candidate = candidate_frame(proposed_by);
  // A key holding null counts as given: its null is copied like any other value.
  candidate["scope"] = payload_field(item, "scope").value_or(Json("project"));
  candidate["statement"] = payload_field(item, "statement").value_or(item);
  candidate["evidence"] = payload_field(item, "evidence").value_or(task_evidence(task_id));
  candidate["confidence"] = payload_field(item, "confidence").value_or(Json(0.5));
  return candidate;
}

Json candidate_from_issues(const Json& issues, const std::string& proposed_by, std::string_view task_id) {
  Json candidate = candidate_frame(proposed_by);
  Json evidence = Json::object();
  evidence["issues"] = issues;
  evidence["taskId"] = std::string(task_id);
  candidate["scope"] = "project";
  candidate["statement"] = kIssuesStatement;
  candidate["evidence"] = Json::array({evidence});
  candidate["confidence"] = 0.6;
  return candidate;
}

}  // namespace

std::vector<Json> learning_candidates_from_outputs(const std::vector<Json>& outputs, std::string_view task_id) {
  std::vector<Json> candidates;
  for (const Json& output : outputs) {
    const std::optional<std::string> role = payload_string(output, "roleId");
    if (!is_reviewer(role)) continue;
    if (const auto items = payload_field(output, "learningCandidates"); items && items->is_array()) {
      for (const Json& item : *items) candidates.push_back(candidate_from_item(item, *role, task_id));
    }
    if (const auto issues = payload_field(output, "issues"); issues && issues->is_array() && !issues->empty()) {
      candidates.push_back(candidate_from_issues(*issues, *role, task_id));
    }
  }
  return candidates;
}

}  // namespace vantor::runtime::kestrix_orchestration
