#include "mcp/team_server/contracts.h"

#include <utility>

namespace vantor::mcp::team_server {
namespace {

Json text() { return Json{{"type", "string"}}; }
Json integer() { return Json{{"type", "integer"}}; }
Json percent() { return Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 100}}; }
Json object() { return Json{{"type", "object"}}; }
Json texts() { return Json{{"type", "array"}, {"items", text()}}; }
Json objects() { return Json{{"type", "array"}, {"items", object()}}; }

TeamMcpToolContract contract(std::string name, std::string description, std::string host_action, bool mutating,
                             const std::vector<std::string>& required, Json properties) {
  return TeamMcpToolContract{std::move(name), std::move(description), object_schema(required, std::move(properties)),
                             std::move(host_action), mutating};
}

}  // namespace

Json team_mcp_tool_contract_value(const TeamMcpToolContract& contract) {
  return Json{{"name", contract.name},
              {"description", contract.description},
              {"inputSchema", contract.input_schema},
              {"hostAction", contract.host_action},
              {"mutating", contract.mutating}};
}

Json object_schema(const std::vector<std::string>& required, Json properties) {
  return Json{{"type", "object"},
              {"required", required},
              {"properties", std::move(properties)},
              {"additionalProperties", true}};
}

std::vector<TeamMcpToolContract> team_mcp_tool_contracts() {
  std::vector<TeamMcpToolContract> list;
  list.reserve(12);
  list.push_back(contract("team_list_members", "List collaboration members in the current team session.",
                          "team.members.list", false, {"sessionId"}, Json{{"sessionId", text()}}));
  list.push_back(contract("team_match_member", "Rank existing collaboration members for a task objective.",
                          "team.member.match", false, {"sessionId"},
                          Json{{"sessionId", text()},
                               {"title", text()},
                               {"objective", text()},
                               {"taskType", text()},
                               {"requiredCapabilities", texts()},
                               {"requiredToolFamilies", texts()},
                               {"limit", integer()}}));
  list.push_back(contract("team_rename_agent", "Rename or retitle one collaboration member.", "team.member.rename",
                          true, {"sessionId", "memberId", "displayName"},
                          Json{{"sessionId", text()}, {"memberId", text()}, {"displayName", text()}, {"roleId", text()}}));
  list.push_back(contract("team_shutdown_agent", "Mark one collaboration member offline or suspended.",
                          "team.member.shutdown", true, {"sessionId", "memberId"},
                          Json{{"sessionId", text()}, {"memberId", text()}, {"status", text()}, {"reason", text()}}));
  list.push_back(contract("team_list_work_items", "List structured work items in the current team session.",
                          "team.task.list", false, {"sessionId"}, Json{{"sessionId", text()}}));
  list.push_back(contract("team_send_message",
                          "Send a durable mailbox message to another team member or the coordinator.",
                          "team.message.send", true, {"sessionId", "body"},
                          Json{{"sessionId", text()},
                               {"fromMemberId", text()},
                               {"toMemberId", text()},
                               {"taskId", text()},
                               {"subject", text()},
                               {"body", text()},
                               {"messageType", text()},
                               {"payload", object()}}));
  list.push_back(contract("team_claim_work_item", "Claim a work item for one member and move it to running.",
                          "team.task.update", true, {"taskId", "memberId"},
                          Json{{"taskId", text()},
                               {"memberId", text()},
                               {"status", Json{{"type", "string"}, {"default", "running"}}}}));
  list.push_back(contract("team_update_work_item", "Update task status, progress, blockers, summary, or artifacts.",
                          "team.task.update", true, {"taskId"},
                          Json{{"taskId", text()},
                               {"memberId", text()},
                               {"status", text()},
                               {"progressPercent", percent()},
                               {"resultSummary", text()},
                               {"blockedByTaskIds", texts()},
                               {"artifacts", objects()},
                               {"metadata", object()}}));
  list.push_back(contract("team_request_report", "Request a progress report from a member through the team mailbox.",
                          "team.report.request", true, {"sessionId", "toMemberId"},
                          Json{{"sessionId", text()}, {"toMemberId", text()}, {"taskId", text()}, {"body", text()}}));
  list.push_back(contract("team_submit_report", "Submit a structured progress, blocker, completion, or failure report.",
                          "team.report.submit", true, {"sessionId", "memberId", "summary"},
                          Json{{"sessionId", text()},
                               {"memberId", text()},
                               {"taskId", text()},
                               {"status", text()},
                               {"reportType", text()},
                               {"summary", text()},
                               {"nextAction", text()},
                               {"nextSteps", texts()},
                               {"progressPercent", percent()},
                               {"blockers", texts()},
                               {"artifacts", objects()},
                               {"artifactIds", texts()},
                               {"payload", object()}}));
  list.push_back(contract("team_save_artifact",
                          "Attach artifact metadata to a task through a structured progress report.",
                          "team.artifact.attach", true, {"sessionId", "memberId", "taskId", "artifact"},
                          Json{{"sessionId", text()},
                               {"memberId", text()},
                               {"taskId", text()},
                               {"summary", text()},
                               {"artifact", object()}}));
  list.push_back(contract("team_raise_blocker", "Raise a structured blocker report for a task.", "team.blocker.raise",
                          true, {"sessionId", "memberId", "taskId"},
                          Json{{"sessionId", text()},
                               {"memberId", text()},
                               {"taskId", text()},
                               {"blocker", text()},
                               {"summary", text()},
                               {"blockers", texts()},
                               {"nextSteps", texts()}}));
  return list;
}

}  // namespace vantor::mcp::team_server
