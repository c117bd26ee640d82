#include "runtime/subagents/team_tools.h"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "runtime/collab_runtime/mailbox.h"
#include "runtime/collab_runtime/member_matching.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/reports.h"
#include "runtime/collab_runtime/tasks.h"
#include "runtime/types/collab.h"
#include "store/app_store.h"

namespace vantor::subagents::team_tools {
namespace {

constexpr std::string_view kMissingSessionId = "缺少 sessionId";
constexpr std::string_view kUnsupportedAction = "unsupported team tool action: ";
constexpr std::string_view kBlockerNotObject = "blocker payload must be an object";
constexpr std::string_view kDefaultBlocker = "任务被阻塞";

template <class Record>
Result<Json> record_answer(Result<Record> record) {
  if (!record) return fail(std::move(record.error()));
  return write_record_value(*record);
}

template <class Record>
Json list_answer(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const auto& record : records) list.push_back(write_record_value(record));
  return list;
}

// The blocker report's payload: the caller's keys, with a blocked status, the blocker
// report type, the blocker as summary and as the one blocker wherever the caller left
// them out.
Result<Json> blocker_report_payload(const Json& payload) {
  if (!payload.is_object()) return fail(std::string(kBlockerNotObject));
  const std::string blocker = first_payload_string(payload, {"blocker", "summary"}).value_or(std::string(kDefaultBlocker));
  Json report = payload;
  if (!report.contains("status")) report["status"] = "blocked";
  if (!report.contains("reportType")) report["reportType"] = "blocker";
  if (!report.contains("summary")) report["summary"] = blocker;
  if (!report.contains("blockers")) report["blockers"] = Json::array({blocker});
  return report;
}

}  // namespace

Result<Json> execute_team_tool(AppStore& store, std::string_view action, const Json& payload) {
  if (action == "team.members.list") {
    const auto session_id = payload_string(payload, "sessionId");
    if (!session_id) return fail(std::string(kMissingSessionId));
    return list_answer(collab_runtime::list_collab_members(store, *session_id));
  }
  if (action == "team.member.match") return collab_runtime::match_collab_members_for_task(store, payload);
  if (action == "team.member.rename") return record_answer(collab_runtime::rename_collab_member(store, payload));
  if (action == "team.member.shutdown") return record_answer(collab_runtime::shutdown_collab_member(store, payload));
  if (action == "team.task.list") {
    const auto session_id = payload_string(payload, "sessionId");
    if (!session_id) return fail(std::string(kMissingSessionId));
    return list_answer(collab_runtime::list_collab_tasks(store, *session_id));
  }
  if (action == "team.message.send") return record_answer(collab_runtime::post_collab_message(store, payload));
  if (action == "team.task.update") return record_answer(collab_runtime::update_collab_task(store, payload));
  if (action == "team.report.request") return record_answer(collab_runtime::request_collab_report(store, payload));
  if (action == "team.report.submit") return record_answer(collab_runtime::submit_collab_report(store, payload));
  if (action == "team.artifact.attach") return record_answer(collab_runtime::attach_collab_artifact(store, payload));
  if (action == "team.blocker.raise") {
    auto report = blocker_report_payload(payload);
    if (!report) return fail(std::move(report.error()));
    return record_answer(collab_runtime::submit_collab_report(store, *report));
  }
  return fail(std::string(kUnsupportedAction) + std::string(action));
}

}  // namespace vantor::subagents::team_tools
