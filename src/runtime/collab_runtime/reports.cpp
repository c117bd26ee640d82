/*
 * Takes progress reports and artifact attachments from JSON payloads or ready-made requests,
 * stores them, and carries their effects over to the rest of the session. Every submission ends in
 * the `submit_collab_report` overload that takes a request: it checks the ids, builds the record,
 * appends it, trims the task's older reports, and then updates the member, the task, the member's
 * task plan and the session in that order. An attachment is rewritten as a report of type
 * "artifact" and takes the same path. All state lives in the `AppStore` passed in, and the ids are
 * checked before anything is written, so a refused request leaves the store as it was.
 */
#include "runtime/collab_runtime/reports.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "record_io/request.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/mailbox.h"
#include "runtime/collab_runtime/member_task_plan.h"
#include "runtime/collab_runtime/request_reading.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/task_status.h"
#include "runtime/collab_runtime/tasks.h"
#include "store/app_store.h"

namespace vantor {

// No key is declared as required, not even "sessionId" or "memberId": a missing one gets through
// the reading and is refused by `submit_collab_report` with its own message.
VANTOR_RECORD(runtime::collab_runtime::CollabReportRequest, "CollabReportRequest",
    optional("sessionId", &R::session_id), optional("memberId", &R::member_id),
    optional("taskId", &R::task_id), optional("status", &R::status), optional("summary", &R::summary),
    optional("reportType", &R::report_type), optional("nextAction", &R::next_action),
    defaulted("nextSteps", &R::next_steps), optional("progressPercent", &R::progress_percent),
    defaulted("blockers", &R::blockers), defaulted("artifacts", &R::artifacts),
    defaulted("artifactIds", &R::artifact_ids), optional("payload", &R::payload),
    optional("memberStatus", &R::member_status), defaulted("evidence", &R::evidence),
    optional("handoff", &R::handoff), defaulted("risks", &R::risks));

VANTOR_RECORD(runtime::collab_runtime::CollabArtifactRequest, "CollabArtifactRequest",
    optional("sessionId", &R::session_id), optional("taskId", &R::task_id),
    optional("memberId", &R::member_id), defaulted("artifacts", &R::artifacts),
    optional("artifact", &R::artifact), defaulted("artifactIds", &R::artifact_ids),
    optional("status", &R::status), optional("summary", &R::summary), optional("payload", &R::payload),
    optional("reportType", &R::report_type));

}  // namespace vantor

namespace vantor::runtime::collab_runtime {

using runtime_records::CollabMailboxMessageRecord;
using runtime_records::CollabMemberRecord;
using runtime_records::CollabProgressReportRecord;
using runtime_records::CollabTaskRecord;

namespace {

// The pointer leads into the store's own list, so writes through it change the stored member. It
// must not be kept across anything that adds or removes members.
CollabMemberRecord* report_member(store::AppStore& store, std::string_view session_id, std::string_view member_id) {
  auto found = std::find_if(store.collab_members.begin(), store.collab_members.end(), [&](const auto& member) {
    return member.id == member_id && member.session_id == session_id;
  });
  return found == store.collab_members.end() ? nullptr : &*found;
}

// A task of another session gives null just like an unknown id, which is why callers have one
// message for both cases.
CollabTaskRecord* report_task(store::AppStore& store, std::string_view session_id, std::string_view task_id) {
  auto found = std::find_if(store.collab_tasks.begin(), store.collab_tasks.end(), [&](const auto& task) {
    return same_id(task.id, task_id) && same_id(task.session_id, session_id);
  });
  return found == store.collab_tasks.end() ? nullptr : &*found;
}

// Used only when the request names no report type. Whatever is not one of these three, such as
// "running", "cancelled" or the default "reported", counts as "periodic".
std::string report_type_of_status(std::string_view status) {
  if (status == "blocked") return "blocker";
  if (status == "completed") return "completion";
  if (status == "failed") return "failure";
  return "periodic";
}

// The statuses a report writes onto its task; any other leaves the status alone.
bool report_moves_task_status(std::string_view status) {
  // "reported", the status of a report sent without one, is not in this set, so such a report
  // updates the task's other fields but never its status.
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

// Starting from an explicit array makes an empty list come out as [] and not as null.
Json report_texts_json(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const auto& text : texts) list.push_back(text);
  return list;
}

// Settles the texts and the lists of texts only; artifacts, evidence and payload are JSON content
// and stay as sent. A blank "sessionId" becomes absent here and is later refused as missing.
void settle_report(CollabReportRequest& r) {
  settle_request_texts({&r.session_id, &r.member_id, &r.task_id, &r.status, &r.summary, &r.report_type,
                        &r.next_action, &r.member_status, &r.handoff});
  for (std::vector<std::string>* texts : {&r.next_steps, &r.blockers, &r.artifact_ids, &r.risks}) {
    settle_request_texts(*texts);
  }
}

// Reads the session, task, member, summary, artifacts and ids from the record, so those must be
// filled in before the call. "artifactRefs" holds the full artifacts first and then one object per
// id: one artifact and the id "a1" give [artifact, {"id": "a1"}].
Json completion_claim(const CollabReportRequest& request, const CollabProgressReportRecord& report) {
  Json evidence = Json::array();
  for (const Json& value : request.evidence) evidence.push_back(value);
  Json refs = Json::array();
  for (const Json& artifact : report.artifacts) refs.push_back(artifact);
  for (const auto& id : report.artifact_ids) refs.push_back(Json{{"id", id}});
  const auto& handoff = request.handoff;
  return Json{{"sessionId", report.session_id},
              {"taskId", report.task_id ? Json(*report.task_id) : Json(nullptr)},
              {"memberId", report.member_id},
              {"status", "completed"},
              {"summary", report.summary},
              {"evidence", std::move(evidence)},
              {"artifactRefs", std::move(refs)},
              {"handoff", handoff ? Json(*handoff) : Json(nullptr)},
              {"risks", report_texts_json(request.risks)}};
}

// Keeps at most kMaxReportsPerTask reports of the task in the list: the oldest beyond it
// are removed and summed up in one archive entry appended to the task's artifacts.
// `count` is the number of the task's reports in the list and `first` the place of the
// first of them: the reports before it are not the task's, so they are not looked at.
void cap_task_reports(store::AppStore& store, CollabTaskRecord& task, std::size_t count, std::size_t first,
                      std::int64_t now) {
  auto& reports = store.collab_progress_reports;
  if (count <= kMaxReportsPerTask) return;
  // `count` already includes the report just added, so with 201 reports and a cap of 200 exactly
  // one is removed. The oldest are those that come first in the list.
  std::size_t to_remove = count - kMaxReportsPerTask;
  Json archived = Json::array();
  // The list is compacted in place, keeping its order and its room for the next report.
  const auto from = reports.begin() + static_cast<std::ptrdiff_t>(std::min(first, reports.size()));
  // The predicate counts down `to_remove` by reference, so copies of it made by the algorithm
  // share one counter. Once it reaches zero, everything that follows is kept, whoever it belongs
  // to.
  const auto kept_end = std::remove_if(from, reports.end(), [&](const CollabProgressReportRecord& report) {
    if (to_remove == 0 || report.session_id != task.session_id || report.task_id != task.id) return false;
    // These five fields are all that outlives a removed report; its payload, blockers, next steps
    // and artifacts go with it.
    archived.push_back(Json{{"id", report.id},
                            {"reportType", report.report_type},
                            {"status", report.status},
                            {"summary", report.summary},
                            {"createdAt", report.created_at}});
    --to_remove;
    return true;
  });
  // `remove_if` only moves the kept reports forward; without this erase the list would keep its
  // old length with leftover records at the end.
  reports.erase(kept_end, reports.end());
  // Taken before `archived` is moved into the entry below, after which its size could no longer be
  // relied on.
  const auto removed = archived.size();
  task.artifacts.push_back(Json{{"kind", "collab-report-archive"},
                                {"removedCount", removed},
                                {"archivedAt", now},
                                {"reports", std::move(archived)}});
}

bool is_report_archive(const Json& artifact) {
  // The object check comes first because `value` throws on anything else. With a JSON default, a
  // missing "kind" or one that is not a string simply compares unequal instead of failing a
  // conversion.
  return artifact.is_object() && artifact.value("kind", Json()) == "collab-report-archive";
}

// A report's artifacts take the place of the task's own; the archive entries stay in
// front of them, since the reports they sum up are no longer kept anywhere else.
void replace_task_artifacts_keeping_archives(CollabTaskRecord& task, const std::vector<Json>& artifacts) {
  // Archives are moved out of the old list, which is overwritten at the end, while the report's
  // artifacts are copied because the report itself still needs them.
  std::vector<Json> kept;
  for (Json& artifact : task.artifacts) {
    if (is_report_archive(artifact)) kept.push_back(std::move(artifact));
  }
  kept.insert(kept.end(), artifacts.begin(), artifacts.end());
  task.artifacts = std::move(kept);
}

// Writes what the report says onto its task.
void apply_report_to_task(const store::AppStore& store, CollabTaskRecord& task, const CollabProgressReportRecord& report,
                          std::int64_t now) {
  // While a review docket waits for a human decision, only that decision moves the task:
  // a member's report (even a completion) is kept but does not change the status.
  if (report_moves_task_status(report.status) && !task_held_by_pending_docket(store, task.id)) {
    apply_task_status(task, report.status, now);
  } else {
    // The report still counts as activity on the task even though its status stays.
    task.updated_at = now;
  }
  // From here on a pending docket makes no difference: summary, artifacts and progress are written
  // even when the status was held back. An empty summary keeps the earlier one.
  if (!report.summary.empty()) task.result_summary = report.summary;
  // The report type, not the status, decides between adding and replacing. With task ids [a, b]
  // and report ids [b, c], an "artifact" report leaves [a, b, c] and any other type leaves [b, c].
  const bool appends = report.report_type == "artifact";
  // An empty list means nothing was said about artifacts, so a report cannot clear the ones the
  // task has. Appended artifacts are not compared with those present; only ids are kept free of
  // repeats.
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

Result<CollabReportRequest> read_collab_report_request(const Json& payload) {
  return read_settled_request<CollabReportRequest>(payload, [](CollabReportRequest& r) { settle_report(r); });
}

// A blocker is a report and the "blocker" that names what blocks it; a "blocker" that is
// no text is no blocker, as with every text of a report.
Result<CollabBlockerRequest> read_collab_blocker_request(const Json& payload) {
  if (!payload.is_object()) return fail(record_io::request_not_an_object());
  // Works on a copy, since "blocker" has to be taken out before the rest is read as a report: the
  // report record declares no such key.
  Json report = payload;
  CollabBlockerRequest request;
  if (auto blocker = report.find("blocker"); blocker != report.end()) {
    if (blocker->is_string()) request.blocker = blocker->get<std::string>();
    report.erase(blocker);
  }
  // These flags note that a key is present, not that its value is usable. With "status" sent as
  // blanks, `status_sent` is true while the report's status ends up absent.
  request.status_sent = report.contains("status");
  request.report_type_sent = report.contains("reportType");
  request.summary_sent = report.contains("summary");
  request.blockers_sent = report.contains("blockers");
  auto read = read_collab_report_request(report);
  if (!read) return fail(std::move(read.error()));
  request.report = std::move(*read);
  // `settle_report` has seen only the inner report, so the blocker's own text is settled here.
  settle_request_texts({&request.blocker});
  return request;
}

Result<CollabArtifactRequest> read_collab_artifact_request(const Json& payload) {
  return read_settled_request<CollabArtifactRequest>(payload, [](CollabArtifactRequest& r) {
    settle_request_texts({&r.session_id, &r.task_id, &r.member_id, &r.status, &r.summary});
    settle_request_texts(r.artifact_ids);
  });
}

Result<CollabProgressReportRecord> submit_collab_report(store::AppStore& store, const Json& payload) {
  auto request = read_collab_report_request(payload);
  if (!request) return fail(std::move(request.error()));
  return submit_collab_report(store, *request);
}

Result<CollabProgressReportRecord> submit_collab_report(store::AppStore& store, const CollabReportRequest& request) {
  const auto& session_id = request.session_id;
  if (!session_id) return fail("缺少 sessionId");
  const auto& member_id = request.member_id;
  if (!member_id) return fail("缺少 memberId");
  auto* session = find_collab_session(store, *session_id);
  if (session == nullptr) return fail("协作会话不存在");
  CollabMemberRecord* member = report_member(store, *session_id, *member_id);
  if (member == nullptr) return fail("协作成员不存在或不属于该会话");
  const auto& task_id = request.task_id;
  // A report may come without a task, and then `task` stays null and the task steps below are
  // skipped. A task id that is given but not found is an error, not a report without a task.
  CollabTaskRecord* task = task_id ? report_task(store, *session_id, *task_id) : nullptr;
  if (task_id && task == nullptr) return fail("协作任务不存在或不属于该会话");

  const std::int64_t now = now_i64();
  CollabProgressReportRecord report;
  // With no status sent, the report becomes "reported" of type "periodic", and the member is set
  // to "working" unless the request says otherwise.
  report.status = request.status.value_or("reported");
  const bool completed = report.status == "completed";
  report.summary = request.summary.value_or("");
  // The pass that makes the id unique also counts the task's reports for the cap.
  std::size_t task_reports = 0;
  std::size_t position = 0;
  // Starts at the end of the list, which is where the new report will land if the task has none
  // yet.
  std::size_t first_task_report = store.collab_progress_reports.size();
  // The count and the place are right only if the callback sees each record once and in list
  // order. For the list [other, this task, this task] it ends with `task_reports` 2 and
  // `first_task_report` 1.
  report.id = unique_record_id(store.collab_progress_reports, "collab-report", [&](const CollabProgressReportRecord& r) {
    if (task != nullptr && same_id(r.task_id, task->id) && same_id(r.session_id, task->session_id)) {
      if (task_reports++ == 0) first_task_report = position;
    }
    ++position;
  });
  report.session_id = *session_id;
  report.member_id = *member_id;
  report.task_id = task_id;
  // A type sent by the caller wins even when it does not match the status: "artifact" with
  // "completed" adds its artifacts and still completes the task.
  report.report_type = request.report_type.value_or(report_type_of_status(report.status));
  report.next_action = request.next_action;
  report.next_steps = request.next_steps;
  // Out-of-range values are pulled in, not refused: 140 is stored as 100 and -5 as 0. An absent
  // percentage stays absent.
  if (const auto& percent = request.progress_percent) report.progress_percent = std::clamp<std::int64_t>(*percent, 0, 100);
  report.blockers = request.blockers;
  report.artifacts = request.artifacts;
  report.artifact_ids = request.artifact_ids;
  std::optional<Json> inner;
  if (request.payload) inner = request.payload->value;
  if (completed) {
    // The claim needs an object to sit in. Other keys of the caller's payload are kept, but a
    // "completionClaim" of its own is overwritten.
    if (!inner) inner = Json::object();
    (*inner)["completionClaim"] = completion_claim(request, report);
  }
  report.payload = std::move(inner);
  report.created_at = now;
  // Stores a copy, and the steps below go on with the local record: trimming shifts the elements
  // of the list, so a reference into it could end up at another report.
  store.collab_progress_reports.push_back(report);
  // The extra one is the report just stored, which the counting pass could not see. An archive
  // entry added here survives `apply_report_to_task`, which keeps archives when it replaces
  // artifacts.
  if (task != nullptr) cap_task_reports(store, *task, task_reports + 1, first_task_report, now);

  member->status = request.member_status.value_or(member_status_of_report(report.status));
  // A report without a task leaves the member's current task as it was.
  if (task_id) member->current_task_id = task_id;
  member->last_seen_at = now;
  member->last_report_at = now;
  member->updated_at = now;

  if (task != nullptr) {
    apply_report_to_task(store, *task, report, now);
    // Comes after the task update so that the plan is given the task as the report left it.
    upsert_member_task_plan(*member, *task, &report);
  }
  // Has to follow the task update, or the new completion would not be seen. It depends on the
  // report's status alone, so it also runs when there is no task or a docket kept the task's
  // status.
  if (completed) {
    // As after every task update: links first, then the dependents the completion frees.
    sync_and_promote_session_tasks(store.collab_tasks, *session_id, now);
  }
  session->updated_at = now;
  return report;
}

Result<CollabMailboxMessageRecord> request_collab_report(store::AppStore& store, const Json& payload) {
  if (!payload.is_object()) return fail("request report payload must be an object");
  Json request = payload;
  // Fills in absent keys only: a key that is present keeps its value, even null.
  const auto fill = [&](const char* key, const char* value) {
    if (!request.contains(key)) request[key] = value;
  };
  fill("kind", "report_request");
  fill("messageType", "report_request");
  fill("fromKind", "system");
  fill("body", "请提交当前任务进度、阻塞点、下一步和可用产物。");
  return post_collab_message(store, request);
}

std::vector<CollabProgressReportRecord> list_collab_reports(const store::AppStore& store, std::string_view session_id,
                                                            const std::optional<std::string>& task_id,
                                                            const std::optional<std::string>& member_id,
                                                            std::optional<std::size_t> limit) {
  std::vector<CollabProgressReportRecord> reports;
  for (const auto& report : store.collab_progress_reports) {
    if (report.session_id != session_id) continue;
    // A report without a task never equals a given id, so filtering by task leaves it out.
    if (task_id && report.task_id != *task_id) continue;
    if (member_id && report.member_id != *member_id) continue;
    reports.push_back(report);
  }
  std::stable_sort(reports.begin(), reports.end(),
                   [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  // Zero means no limit, like an absent one. As the list runs from oldest to newest, five reports
  // with a limit of 2 lose the first three.
  if (limit && *limit > 0 && reports.size() > *limit) {
    reports.erase(reports.begin(), reports.end() - static_cast<std::ptrdiff_t>(*limit));
  }
  return reports;
}

Result<CollabProgressReportRecord> attach_collab_artifact(store::AppStore& store, const Json& payload) {
  auto request = read_collab_artifact_request(payload);
  if (!request) return fail(std::move(request.error()));
  return attach_collab_artifact(store, *request);
}

Result<CollabProgressReportRecord> attach_collab_artifact(store::AppStore& store, const CollabArtifactRequest& request) {
  const auto& session_id = request.session_id;
  if (!session_id) return fail("缺少 sessionId");
  const auto& task_id = request.task_id;
  if (!task_id) return fail("缺少 taskId");
  if (find_collab_session(store, *session_id) == nullptr) return fail("协作会话不存在");
  // `submit_collab_report` looks up the session and the task again; checking here makes an unknown
  // one be reported ahead of missing artifacts or a missing member.
  if (report_task(store, *session_id, *task_id) == nullptr) return fail("协作任务不存在或不属于该会话");
  CollabReportRequest report;
  report.artifacts = request.artifacts;
  if (request.artifact) report.artifacts.push_back(request.artifact->value);
  report.artifact_ids = request.artifact_ids;
  if (report.artifacts.empty() && report.artifact_ids.empty()) return fail("缺少 artifact 或 artifactIds");
  if (!request.member_id) return fail("缺少 memberId");
  report.session_id = session_id;
  report.member_id = request.member_id;
  report.task_id = task_id;
  // The attachment is a full report, so this default is also written to the task, unless a docket
  // holds it, and makes the member "working".
  report.status = request.status.value_or("running");
  // Must be set explicitly: derived from "running" the type would be "periodic", and the
  // attachment would replace the task's artifacts instead of joining them.
  report.report_type = "artifact";
  report.summary = request.summary.value_or("已附加任务产物。");
  report.payload = request.payload ? *request.payload : record_io::JsonObject{Json::object()};
  return submit_collab_report(store, report);
}

}  // namespace vantor::runtime::collab_runtime
