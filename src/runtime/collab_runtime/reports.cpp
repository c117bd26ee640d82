#include "runtime/collab_runtime/reports.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/mailbox.h"
#include "runtime/collab_runtime/member_task_plan.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/task_status.h"
#include "runtime/collab_runtime/tasks.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {

using runtime::types::CollabMailboxMessageRecord;
using runtime::types::CollabMemberRecord;
using runtime::types::CollabProgressReportRecord;
using runtime::types::CollabTaskRecord;

namespace {

CollabMemberRecord* report_member(AppStore& store, std::string_view session_id, std::string_view member_id) {
  auto found = std::find_if(store.collab_members.begin(), store.collab_members.end(), [&](const auto& member) {
    return member.id == member_id && member.session_id == session_id;
  });
  return found == store.collab_members.end() ? nullptr : &*found;
}

CollabTaskRecord* report_task(AppStore& store, std::string_view session_id, std::string_view task_id) {
  auto found = std::find_if(store.collab_tasks.begin(), store.collab_tasks.end(), [&](const auto& task) {
    return same_id(task.id, task_id) && same_id(task.session_id, session_id);
  });
  return found == store.collab_tasks.end() ? nullptr : &*found;
}

std::string report_type_of_status(std::string_view status) {
  if (status == "blocked") return "blocker";
  if (status == "completed") return "completion";
  if (status == "failed") return "failure";
  return "periodic";
}

// The statuses a report writes onto its task; any other leaves the status alone.
bool report_moves_task_status(std::string_view status) {
  return status == "todo" || status == "running" || status == "blocked" || status == "failed" ||
         status == "completed" || status == "cancelled";
}

std::string member_status_of_report(std::string_view status) {
  if (status == "failed") return "failed";
  if (status == "completed") return "completed";
  if (status == "cancelled") return "idle";
  if (status == "blocked") return "blocked";
  return "working";
}

Json report_texts_json(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const auto& text : texts) list.push_back(text);
  return list;
}

Json completion_claim(const Json& payload, const CollabProgressReportRecord& report) {
  Json evidence = Json::array();
  for (Json& value : payload_array(payload, "evidence")) evidence.push_back(std::move(value));
  Json refs = Json::array();
  for (const Json& artifact : report.artifacts) refs.push_back(artifact);
  for (const auto& id : report.artifact_ids) refs.push_back(Json{{"id", id}});
  const auto handoff = payload_text(payload, "handoff");
  return Json{{"sessionId", report.session_id},
              {"taskId", report.task_id ? Json(*report.task_id) : Json(nullptr)},
              {"memberId", report.member_id},
              {"status", "completed"},
              {"summary", report.summary},
              {"evidence", std::move(evidence)},
              {"artifactRefs", std::move(refs)},
              {"handoff", handoff ? Json(*handoff) : Json(nullptr)},
              {"risks", report_texts_json(payload_text_list(payload, "risks"))}};
}

// Keeps at most kMaxReportsPerTask reports of the task in the list: the oldest beyond it
// are removed and summed up in one archive entry appended to the task's artifacts.
// `count` is the number of the task's reports in the list and `first` the place of the
// first of them: the reports before it are not the task's, so they are not looked at.
void cap_task_reports(AppStore& store, CollabTaskRecord& task, std::size_t count, std::size_t first,
                      std::int64_t now) {
  auto& reports = store.collab_progress_reports;
  if (count <= kMaxReportsPerTask) return;
  std::size_t to_remove = count - kMaxReportsPerTask;
  Json archived = Json::array();
  // The list is compacted in place, keeping its order and its room for the next report.
  const auto from = reports.begin() + static_cast<std::ptrdiff_t>(std::min(first, reports.size()));
  const auto kept_end = std::remove_if(from, reports.end(), [&](const CollabProgressReportRecord& report) {
    if (to_remove == 0 || report.session_id != task.session_id || report.task_id != task.id) return false;
    archived.push_back(Json{{"id", report.id},
                            {"reportType", report.report_type},
                            {"status", report.status},
                            {"summary", report.summary},
                            {"createdAt", report.created_at}});
    --to_remove;
    return true;
  });
  reports.erase(kept_end, reports.end());
  const auto removed = archived.size();
  task.artifacts.push_back(Json{{"kind", "collab-report-archive"},
                                {"removedCount", removed},
                                {"archivedAt", now},
                                {"reports", std::move(archived)}});
}

bool is_report_archive(const Json& artifact) {
  return artifact.is_object() && artifact.value("kind", Json()) == "collab-report-archive";
}

// A report's artifacts take the place of the task's own; the archive entries stay in
// front of them, since the reports they sum up are no longer kept anywhere else.
void replace_task_artifacts_keeping_archives(CollabTaskRecord& task, const std::vector<Json>& artifacts) {
  std::vector<Json> kept;
  for (Json& artifact : task.artifacts) {
    if (is_report_archive(artifact)) kept.push_back(std::move(artifact));
  }
  kept.insert(kept.end(), artifacts.begin(), artifacts.end());
  task.artifacts = std::move(kept);
}

// Writes what the report says onto its task.
void apply_report_to_task(const AppStore& store, CollabTaskRecord& task, const CollabProgressReportRecord& report,
                          std::int64_t now) {
  // While a review docket waits for a human decision, only that decision moves the task:
  // a member's report (even a completion) is kept but does not change the status.
  if (report_moves_task_status(report.status) && !task_held_by_pending_docket(store, task.id)) {
    apply_task_status(task, report.status, now);
  } else {
    task.updated_at = now;
  }
  if (!report.summary.empty()) task.result_summary = report.summary;
  const bool appends = report.report_type == "artifact";
  if (!report.artifacts.empty()) {
    if (appends) {
      task.artifacts.insert(task.artifacts.end(), report.artifacts.begin(), report.artifacts.end());
    } else {
      replace_task_artifacts_keeping_archives(task, report.artifacts);
    }
  }
  if (!report.artifact_ids.empty()) {
    if (appends) {
      for (const auto& id : report.artifact_ids) {
        if (std::find(task.artifact_ids.begin(), task.artifact_ids.end(), id) == task.artifact_ids.end()) {
          task.artifact_ids.push_back(id);
        }
      }
    } else {
      task.artifact_ids = report.artifact_ids;
    }
  }
  if (report.progress_percent) task.progress_percent = report.progress_percent;
}

}  // namespace

Result<CollabProgressReportRecord> submit_collab_report(AppStore& store, const Json& payload) {
  const auto session_id = payload_text(payload, "sessionId");
  if (!session_id) return fail("缺少 sessionId");
  const auto member_id = payload_text(payload, "memberId");
  if (!member_id) return fail("缺少 memberId");
  auto* session = find_collab_session(store, *session_id);
  if (session == nullptr) return fail("协作会话不存在");
  CollabMemberRecord* member = report_member(store, *session_id, *member_id);
  if (member == nullptr) return fail("协作成员不存在或不属于该会话");
  const auto task_id = payload_text(payload, "taskId");
  CollabTaskRecord* task = task_id ? report_task(store, *session_id, *task_id) : nullptr;
  if (task_id && task == nullptr) return fail("协作任务不存在或不属于该会话");

  const std::int64_t now = now_i64();
  CollabProgressReportRecord report;
  report.status = payload_text(payload, "status").value_or("reported");
  const bool completed = report.status == "completed";
  report.summary = payload_text(payload, "summary").value_or("");
  // The pass that makes the id unique also counts the task's reports for the cap.
  std::size_t task_reports = 0;
  std::size_t position = 0;
  std::size_t first_task_report = store.collab_progress_reports.size();
  report.id = unique_record_id(store.collab_progress_reports, "collab-report", [&](const CollabProgressReportRecord& r) {
    if (task != nullptr && same_id(r.task_id, task->id) && same_id(r.session_id, task->session_id)) {
      if (task_reports++ == 0) first_task_report = position;
    }
    ++position;
  });
  report.session_id = *session_id;
  report.member_id = *member_id;
  report.task_id = task_id;
  report.report_type = payload_text(payload, "reportType").value_or(report_type_of_status(report.status));
  report.next_action = payload_text(payload, "nextAction");
  report.next_steps = payload_text_list(payload, "nextSteps");
  if (auto percent = payload_i64(payload, "progressPercent")) report.progress_percent = std::clamp<std::int64_t>(*percent, 0, 100);
  report.blockers = payload_text_list(payload, "blockers");
  report.artifacts = payload_array(payload, "artifacts");
  report.artifact_ids = payload_text_list(payload, "artifactIds");
  std::optional<Json> inner;
  if (payload.is_object()) {
    const auto found = payload.find("payload");
    if (found != payload.end() && found->is_object()) inner = *found;
  }
  if (completed) {
    if (!inner) inner = Json::object();
    (*inner)["completionClaim"] = completion_claim(payload, report);
  }
  report.payload = std::move(inner);
  report.created_at = now;
  store.collab_progress_reports.push_back(report);
  if (task != nullptr) cap_task_reports(store, *task, task_reports + 1, first_task_report, now);

  member->status = payload_text(payload, "memberStatus").value_or(member_status_of_report(report.status));
  if (task_id) member->current_task_id = task_id;
  member->last_seen_at = now;
  member->last_report_at = now;
  member->updated_at = now;

  if (task != nullptr) {
    apply_report_to_task(store, *task, report, now);
    upsert_member_task_plan(*member, *task, &report);
  }
  if (completed) {
    // As after every task update: links first, then the dependents the completion frees.
    sync_and_promote_session_tasks(store.collab_tasks, *session_id, now);
  }
  session->updated_at = now;
  return report;
}

Result<CollabMailboxMessageRecord> request_collab_report(AppStore& store, const Json& payload) {
  if (!payload.is_object()) return fail("request report payload must be an object");
  Json request = payload;
  const auto fill = [&](const char* key, const char* value) {
    if (!request.contains(key)) request[key] = value;
  };
  fill("kind", "report_request");
  fill("messageType", "report_request");
  fill("fromKind", "system");
  fill("body", "请提交当前任务进度、阻塞点、下一步和可用产物。");
  return post_collab_message(store, request);
}

std::vector<CollabProgressReportRecord> list_collab_reports(const AppStore& store, std::string_view session_id,
                                                            const std::optional<std::string>& task_id,
                                                            const std::optional<std::string>& member_id,
                                                            std::optional<std::size_t> limit) {
  std::vector<CollabProgressReportRecord> reports;
  for (const auto& report : store.collab_progress_reports) {
    if (report.session_id != session_id) continue;
    if (task_id && report.task_id != *task_id) continue;
    if (member_id && report.member_id != *member_id) continue;
    reports.push_back(report);
  }
  std::stable_sort(reports.begin(), reports.end(),
                   [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  if (limit && *limit > 0 && reports.size() > *limit) {
    reports.erase(reports.begin(), reports.end() - static_cast<std::ptrdiff_t>(*limit));
  }
  return reports;
}

Result<CollabProgressReportRecord> attach_collab_artifact(AppStore& store, const Json& payload) {
  const auto session_id = payload_text(payload, "sessionId");
  if (!session_id) return fail("缺少 sessionId");
  const auto task_id = payload_text(payload, "taskId");
  if (!task_id) return fail("缺少 taskId");
  if (find_collab_session(store, *session_id) == nullptr) return fail("协作会话不存在");
  if (report_task(store, *session_id, *task_id) == nullptr) return fail("协作任务不存在或不属于该会话");
  Json artifacts = Json::array();
  for (Json& artifact : payload_array(payload, "artifacts")) artifacts.push_back(std::move(artifact));
  if (auto single = payload.find("artifact"); single != payload.end() && single->is_object()) {
    artifacts.push_back(*single);
  }
  const auto artifact_ids = payload_text_list(payload, "artifactIds");
  if (artifacts.empty() && artifact_ids.empty()) return fail("缺少 artifact 或 artifactIds");
  const auto member_id = payload_text(payload, "memberId");
  if (!member_id) return fail("缺少 memberId");

  Json inner = Json::object();
  if (auto found = payload.find("payload"); found != payload.end() && found->is_object()) inner = *found;
  return submit_collab_report(store, Json{{"sessionId", *session_id},
                                          {"memberId", *member_id},
                                          {"taskId", *task_id},
                                          {"status", payload_text(payload, "status").value_or("running")},
                                          {"reportType", "artifact"},
                                          {"summary", payload_text(payload, "summary").value_or("已附加任务产物。")},
                                          {"artifacts", std::move(artifacts)},
                                          {"artifactIds", report_texts_json(artifact_ids)},
                                          {"payload", std::move(inner)}});
}

}  // namespace vantor::runtime::collab_runtime
