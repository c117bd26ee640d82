/*
 * Checks how progress reports are submitted, attached, listed and requested, mostly on an
 * in-memory store. A submission is validated first, then recorded, and its effects spread to the
 * task, the reporting member, the session and tasks that depend on the finished one. The tests
 * build a small fixture store, call one operation and compare both the returned record and the
 * store it changed. Two neighbours are drawn in where they meet reports: review dockets, which
 * hold a task's status, and persistence, which must bring folded reports back unchanged.
 */
#include "runtime/collab_runtime/reports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/clock_pin.h"
#include "persistence/store_load.h"
#include "persistence/store_save.h"
#include "runtime/collab_runtime.h"
#include "store/app_store.h"
#include "support/temp_home.h"

namespace vantor::runtime::collab_runtime {
namespace {

using runtime_records::CollabProgressReportRecord;
using runtime_records::CollabTaskRecord;

// Session "s1" with members "m1", "m2" and tasks "a" (todo), "b" (todo, depends on
// "a"); session "s2" with member "m9" and task "z".
store::AppStore reports_store() {
  store::AppStore store;
  for (const char* id : {"s1", "s2"}) {
    store.collab_sessions.emplace_back();
    store.collab_sessions.back().id = id;
    // The stamps start at 1, far below the clock, so a test can tell a stamp that moved to the
    // report's time from one left alone.
    store.collab_sessions.back().updated_at = 1;
  }
  // The first pair is spelled out so that the element type of the list can be deduced; the others
  // convert to it.
  for (auto [id, session] : {std::pair{"m1", "s1"}, {"m2", "s1"}, {"m9", "s2"}}) {
    store.collab_members.emplace_back();
    store.collab_members.back().id = id;
    store.collab_members.back().session_id = session;
    store.collab_members.back().status = "idle";
    store.collab_members.back().updated_at = 1;
  }
  for (auto [id, session] : {std::pair{"a", "s1"}, {"b", "s1"}, {"z", "s2"}}) {
    store.collab_tasks.emplace_back();
    CollabTaskRecord& task = store.collab_tasks.back();
    task.id = id;
    task.session_id = session;
    task.member_id = "m1";
    task.status = "todo";
    task.updated_at = 1;
  }
  // Index 1 is "b". Just this side of the link is set: "a" does not list "b" as blocked, so a test
  // that finds it there knows the submission filled it in.
  store.collab_tasks[1].depends_on_task_ids = {"a"};
  store.collab_tasks[1].blocked_by_task_ids = {"a"};
  return store;
}

// The id has to exist in the store, as the search result is dereferenced directly. The reference
// points into the task vector, so writes through it change the store and adding tasks may
// invalidate it.
CollabTaskRecord& task_named(store::AppStore& store, std::string_view id) {
  return *std::find_if(store.collab_tasks.begin(), store.collab_tasks.end(),
                       [&](const auto& task) { return task.id == id; });
}

// Keys in the extra object win over the defaults, and a null value stays in the payload as a
// present key, which is how tests tell null from absent.
Json report_payload(Json extra) {
  Json payload{{"sessionId", "s1"}, {"memberId", "m1"}, {"taskId", "a"}};
  payload.update(extra);
  return payload;
}

TEST(CollabReportSubmit, RefusesBeforeWritingAnything) {
  store::AppStore store = reports_store();
  const store::AppStore before = store;
  // The cases follow the order of the checks: session id, member id, session, member, task. A
  // blank string and a number both count as a missing id. "m9" and "z" do exist, but in "s2", so
  // existence alone is not enough.
  const struct {
    Json payload;
    const char* error;
  } cases[] = {
      {Json::object(), "缺少 sessionId"},
      {Json{{"sessionId", "s1"}, {"memberId", " "}}, "缺少 memberId"},
      {Json{{"sessionId", "nope"}, {"memberId", "m1"}}, "协作会话不存在"},
      {Json{{"sessionId", "s1"}, {"memberId", "m9"}}, "协作成员不存在或不属于该会话"},
      {Json{{"sessionId", "s1"}, {"memberId", "m1"}, {"taskId", "z"}}, "协作任务不存在或不属于该会话"},
      {Json{{"sessionId", "s1"}, {"memberId", 5}}, "缺少 memberId"},
  };
  // The cases share one store, so a write left behind by any of them would show in the comparison
  // with the copy below.
  for (const auto& c : cases) {
    auto result = submit_collab_report(store, c.payload);
    ASSERT_FALSE(result) << c.payload.dump();
    EXPECT_EQ(result.error().message(), c.error) << c.payload.dump();
  }
  EXPECT_EQ(store.collab_progress_reports, before.collab_progress_reports);
  EXPECT_EQ(store.collab_tasks, before.collab_tasks);
  EXPECT_EQ(store.collab_members, before.collab_members);
}

TEST(CollabReportSubmit, APlainReportMovesOnlyStampsAndMakesTheMemberWorking) {
  store::AppStore store = reports_store();
  // The input is normalised rather than refused: steps are trimmed and blank ones dropped, 150 is
  // clamped to 100, and a null payload or a blank next action counts as not given.
  auto report = submit_collab_report(store, report_payload(Json{{"nextSteps", Json::array({" x ", ""})},
                                                                {"progressPercent", 150},
                                                                {"payload", nullptr},
                                                                {"nextAction", "  "}}));
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->id.starts_with("collab-report-"));
  EXPECT_EQ(report->status, "reported");
  EXPECT_EQ(report->report_type, "periodic");
  EXPECT_EQ(report->summary, "");
  EXPECT_FALSE(report->next_action);
  EXPECT_EQ(report->next_steps, (std::vector<std::string>{"x"}));
  EXPECT_EQ(report->progress_percent, 100);
  EXPECT_FALSE(report->payload);
  ASSERT_EQ(store.collab_progress_reports.size(), 1u);
  EXPECT_EQ(store.collab_progress_reports[0], *report);

  const CollabTaskRecord& task = task_named(store, "a");
  EXPECT_EQ(task.status, "todo");
  EXPECT_EQ(task.updated_at, report->created_at);
  EXPECT_EQ(task.progress_percent, 100);
  EXPECT_FALSE(task.result_summary);
  const auto& member = store.collab_members[0];
  EXPECT_EQ(member.status, "working");
  EXPECT_EQ(member.current_task_id, "a");
  EXPECT_EQ(member.last_report_at, report->created_at);
  EXPECT_EQ(member.last_seen_at, report->created_at);
  // Reporting updates the report and seen stamps but not the activity stamp.
  EXPECT_FALSE(member.last_activity_at);
  EXPECT_EQ(store.collab_sessions[0].updated_at, report->created_at);
  // The reporting member's plan records the report.
  ASSERT_TRUE(member.metadata && member.metadata->contains("memberTaskPlan"));
  EXPECT_EQ((*member.metadata)["memberTaskPlan"]["tasks"][0]["lastReportId"], report->id);

  // Two reports in one millisecond take counted ids.
  // In the past, so ids made after the pin stay where the clock is.
  const std::int64_t pinned = now_ms() - 3'600'000;
  ScopedClockPin pin(pinned);
  // Null means no percentage at all, unlike the negative value below, which is clamped to 0.
  auto fraction = submit_collab_report(store, report_payload(Json{{"progressPercent", nullptr}}));
  ASSERT_TRUE(fraction);
  EXPECT_FALSE(fraction->progress_percent);
  auto negative = submit_collab_report(store, report_payload(Json{{"progressPercent", -5}}));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->progress_percent, 0);
  // The first report in the pinned millisecond takes the bare time as its id; the second finds
  // that id in use and gets the suffix "-1".
  EXPECT_EQ(fraction->id, "collab-report-" + std::to_string(pinned));
  EXPECT_EQ(negative->id, "collab-report-" + std::to_string(pinned) + "-1");
}

TEST(CollabReportSubmit, TheStatusDecidesTypeTaskStatusAndMemberStatus) {
  const struct {
    Json extra;
    const char* report_type;
    const char* task_status;
    const char* member_status;
  } cases[] = {
      {Json{{"status", "blocked"}}, "blocker", "blocked", "blocked"},
      {Json{{"status", "failed"}}, "failure", "failed", "failed"},
      {Json{{"status", "cancelled"}}, "periodic", "cancelled", "idle"},
      {Json{{"status", "running"}, {"reportType", "custom"}}, "custom", "running", "working"},
      {Json{{"status", "claimed"}}, "periodic", "todo", "working"},
      {Json{{"status", "waiting_for_review"}, {"memberStatus", "thinking"}}, "periodic", "todo", "thinking"},
  };
  for (const auto& c : cases) {
    // A fresh store for each case, since the statuses set by one report would otherwise carry over
    // into the next.
    store::AppStore store = reports_store();
    auto report = submit_collab_report(store, report_payload(c.extra));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->report_type, c.report_type) << c.extra.dump();
    const CollabTaskRecord& task = task_named(store, "a");
    EXPECT_EQ(task.status, c.task_status) << c.extra.dump();
    EXPECT_EQ(store.collab_members[0].status, c.member_status) << c.extra.dump();
    if (task.status == "blocked") {
      EXPECT_EQ(task.started_at, report->created_at);
    }
  }
}

TEST(CollabReportSubmit, ACompletedReportClaimsCompletionAndFreesDependents) {
  store::AppStore store = reports_store();
  // A result from earlier, to show that a summary with text replaces it.
  task_named(store, "a").result_summary = "kept";
  auto report = submit_collab_report(
      store, report_payload(Json{{"status", "completed"},
                                 {"summary", "done"},
                                 {"payload", Json{{"completionClaim", "old"}, {"extra", 1}}},
                                 {"artifacts", Json::array({Json{{"path", "out.md"}}})},
                                 {"artifactIds", Json::array({"art-1"})},
                                 {"evidence", Json::array({"log", 3})},
                                 {"risks", Json::array({" none "})}}));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->report_type, "completion");
  // The claim is built from the report, so the caller's "old" claim is overwritten while the
  // unrelated "extra" key survives. Evidence is taken as given, the number 3 included, whereas
  // risks are trimmed. The references list artifacts first, then each artifact id wrapped in an
  // object. An absent handoff is written as null, not left out.
  const Json claim = Json{{"sessionId", "s1"},
                          {"taskId", "a"},
                          {"memberId", "m1"},
                          {"status", "completed"},
                          {"summary", "done"},
                          {"evidence", Json::array({"log", 3})},
                          {"artifactRefs", Json::array({Json{{"path", "out.md"}}, Json{{"id", "art-1"}}})},
                          {"handoff", nullptr},
                          {"risks", Json::array({"none"})}};
  EXPECT_EQ(report->payload, (Json{{"completionClaim", claim}, {"extra", 1}}));

  const CollabTaskRecord& done = task_named(store, "a");
  EXPECT_EQ(done.status, "completed");
  EXPECT_EQ(done.completed_at, report->created_at);
  EXPECT_EQ(done.result_summary, "done");
  EXPECT_EQ(done.blocks_task_ids, (std::vector<std::string>{"b"}));
  // "a" was the one dependency of "b", so its completion makes "b" ready in the same submission.
  EXPECT_EQ(task_named(store, "b").status, "ready");
  EXPECT_EQ(store.collab_members[0].status, "completed");

  // A report does not ask the status machine: it can reopen a completed task.
  ASSERT_TRUE(submit_collab_report(store, report_payload(Json{{"status", "running"}, {"summary", ""}})));
  EXPECT_EQ(task_named(store, "a").status, "running");
  // An empty summary does not wipe the result of the earlier completion.
  EXPECT_EQ(task_named(store, "a").result_summary, "done");

  // Without a task the claim says null and dependents are still promoted.
  store::AppStore taskless = reports_store();
  task_named(taskless, "a").status = "completed";
  auto loose = submit_collab_report(taskless, Json{{"sessionId", "s1"}, {"memberId", "m2"}, {"status", "completed"},
                                                   {"handoff", " next "}});
  ASSERT_TRUE(loose);
  EXPECT_TRUE((*loose->payload)["completionClaim"]["taskId"].is_null());
  EXPECT_EQ((*loose->payload)["completionClaim"]["handoff"], "next");
  EXPECT_EQ(task_named(taskless, "b").status, "ready");
}

TEST(CollabReportSubmit, ATaskUnderAPendingReviewKeepsItsStatusWhateverTheReport) {
  store::AppStore store = reports_store();
  // Creating the docket is what moves the task to "waiting_for_review"; the reports below then
  // meet a review that is still pending.
  auto docket = create_review_docket(store, read_review_docket_request(Json{{"taskId", "a"}, {"summary", "check a"}}).value());
  ASSERT_TRUE(docket) << docket.error();
  ASSERT_EQ(task_named(store, "a").status, "waiting_for_review");

  // Without the pending docket these statuses would move the task. Here just its stamp follows
  // each report. "completed" comes first so that report 0 is the one to carry the claim.
  for (const char* status : {"completed", "running", "cancelled"}) {
    auto report = submit_collab_report(store, report_payload(Json{{"status", status}, {"summary", status}}));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(task_named(store, "a").status, "waiting_for_review") << status;
    EXPECT_EQ(task_named(store, "a").updated_at, report->created_at);
  }
  // The reports are kept, the completion claim with them, but nothing was completed.
  ASSERT_EQ(store.collab_progress_reports.size(), 3u);
  EXPECT_TRUE(store.collab_progress_reports[0].payload->contains("completionClaim"));
  EXPECT_FALSE(task_named(store, "a").completed_at);
  // The held status also holds back the dependents: "a" was not completed, so "b" is not promoted.
  EXPECT_EQ(task_named(store, "b").status, "todo");

  // Once the docket is decided, reports move the task again.
  ASSERT_TRUE(decide_review_docket(store, read_review_decision_request(Json{{"docketId", docket->id}, {"decision", "approve"}}).value()));
  EXPECT_EQ(task_named(store, "a").status, "running");
  ASSERT_TRUE(submit_collab_report(store, report_payload(Json{{"status", "completed"}})));
  EXPECT_EQ(task_named(store, "a").status, "completed");
  EXPECT_EQ(task_named(store, "b").status, "ready");
}

TEST(CollabReportSubmit, ArtifactsAreReplacedByReportsAndAppendedByAttachments) {
  store::AppStore store = reports_store();
  // Old values in both lists, so that the report below has something to replace: neither "old" nor
  // "x" may survive it.
  task_named(store, "a").artifacts = {Json{{"path", "old"}}};
  task_named(store, "a").artifact_ids = {"x"};
  ASSERT_TRUE(submit_collab_report(store, report_payload(Json{{"artifacts", Json::array({Json{{"path", "p"}}})},
                                                              {"artifactIds", Json::array({"a"})}})));
  EXPECT_EQ(task_named(store, "a").artifacts, (std::vector<Json>{Json{{"path", "p"}}}));
  EXPECT_EQ(task_named(store, "a").artifact_ids, (std::vector<std::string>{"a"}));

  // Attaching appends instead. Of the ids "a", "b", "b" the first is already on the task and the
  // last repeats, so just one "b" is added.
  auto attached = attach_collab_artifact(store, Json{{"sessionId", "s1"},
                                                     {"taskId", "a"},
                                                     {"memberId", "m2"},
                                                     {"artifact", Json{{"path", "x"}}},
                                                     {"artifactIds", Json::array({"a", "b", "b"})}});
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ(attached->report_type, "artifact");
  EXPECT_EQ(attached->status, "running");
  EXPECT_EQ(attached->summary, "已附加任务产物。");
  // An attachment stores an empty object here, where a plain report without a payload leaves the
  // field unset.
  EXPECT_EQ(attached->payload, Json::object());
  // The report keeps just what was attached; the task below holds the earlier artifact followed by
  // the new one.
  EXPECT_EQ(attached->artifacts, (std::vector<Json>{Json{{"path", "x"}}}));
  const CollabTaskRecord& task = task_named(store, "a");
  EXPECT_EQ(task.artifacts, (std::vector<Json>{Json{{"path", "p"}}, Json{{"path", "x"}}}));
  EXPECT_EQ(task.artifact_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(task.status, "running");
  EXPECT_EQ(task.result_summary, "已附加任务产物。");
  // Index 1 is "m2", who attached the artifact, although the task is assigned to "m1".
  EXPECT_EQ(store.collab_members[1].status, "working");
}

TEST(CollabReportAttach, ChecksInItsOwnOrder) {
  store::AppStore store = reports_store();
  // Here the member is checked last, after the task and the artifacts, while a submitted report
  // checks the member id second. The earlier cases have no memberId and still get the other
  // errors, which fixes that order. An empty artifact list and plain strings in place of artifacts
  // count as nothing attached.
  const struct {
    Json payload;
    const char* error;
  } cases[] = {
      {Json{{"taskId", "a"}}, "缺少 sessionId"},
      {Json{{"sessionId", "s1"}}, "缺少 taskId"},
      {Json{{"sessionId", "s9"}, {"taskId", "a"}}, "协作会话不存在"},
      {Json{{"sessionId", "s1"}, {"taskId", "z"}}, "协作任务不存在或不属于该会话"},
      {Json{{"sessionId", "s1"}, {"taskId", "a"}, {"artifacts", Json::array()}}, "缺少 artifact 或 artifactIds"},
      {Json{{"sessionId", "s1"}, {"taskId", "a"}, {"artifact", "x"}}, "缺少 artifact 或 artifactIds"},
      {Json{{"sessionId", "s1"}, {"taskId", "a"}, {"artifacts", "y"}}, "缺少 artifact 或 artifactIds"},
      {Json{{"sessionId", "s1"}, {"taskId", "a"}, {"artifactIds", Json::array({"k"})}}, "缺少 memberId"},
      {Json{{"sessionId", "s1"}, {"taskId", "a"}, {"artifactIds", Json::array({"k"})}, {"memberId", "m9"}},
       "协作成员不存在或不属于该会话"},
  };
  for (const auto& c : cases) {
    auto result = attach_collab_artifact(store, c.payload);
    ASSERT_FALSE(result) << c.payload.dump();
    EXPECT_EQ(result.error().message(), c.error) << c.payload.dump();
  }
  EXPECT_TRUE(store.collab_progress_reports.empty());
}

TEST(CollabReportSubmit, The201stReportOfATaskIsFoldedIntoAnArchiveEntry) {
  testing::TempHome home;
  store::AppStore store = reports_store();
  ASSERT_TRUE(submit_collab_report(store, Json{{"sessionId", "s1"}, {"memberId", "m1"}}));  // no task: never capped
  // Kept aside because r0 leaves the report list, and its id is then found in the archive alone.
  std::string first_id;
  for (int i = 0; i < 201; ++i) {
    auto report = submit_collab_report(store, report_payload(Json{{"summary", "r" + std::to_string(i)}}));
    ASSERT_TRUE(report) << report.error();
    if (i == 0) first_id = report->id;
    // At i = 199 the task has exactly 200 reports, which is still within the cap, so no archive
    // entry may exist yet.
    if (i == 199) {
      EXPECT_TRUE(task_named(store, "a").artifacts.empty());
    }
  }
  // The report without a task plus the 200 kept for "a". Although it is the oldest, the taskless
  // one stays at index 0; r0 was folded away, so r1 follows it.
  ASSERT_EQ(store.collab_progress_reports.size(), 201u);
  EXPECT_FALSE(store.collab_progress_reports[0].task_id);
  EXPECT_EQ(store.collab_progress_reports[1].summary, "r1");
  const CollabTaskRecord& task = task_named(store, "a");
  ASSERT_EQ(task.artifacts.size(), 1u);
  const Json& archive = task.artifacts[0];
  EXPECT_EQ(archive["kind"], "collab-report-archive");
  EXPECT_EQ(archive["removedCount"], 1);
  EXPECT_TRUE(archive["archivedAt"].is_number_integer());
  ASSERT_EQ(archive["reports"].size(), 1u);
  EXPECT_EQ(archive["reports"][0]["id"], first_id);
  EXPECT_EQ(archive["reports"][0]["summary"], "r0");
  EXPECT_EQ(archive["reports"][0]["reportType"], "periodic");

  // Saved and loaded back: reports keep their key order, the archive its sorted keys.
  const auto path = home.root() / "vantor-state.json";
  ASSERT_TRUE(persistence::persist_store(path, store));
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // Parsed into the ordered type so that the keys come out as they stand in the file; the plain
  // Json type would sort them and hide a wrong order.
  const OrderedJson saved = OrderedJson::parse(text.str());
  std::vector<std::string> keys;
  for (const auto& item : saved["collabProgressReports"][0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sessionId", "memberId", "taskId", "reportType", "status", "summary",
                                            "nextAction", "nextSteps", "progressPercent", "blockers", "artifacts",
                                            "artifactIds", "payload", "createdAt"}));
  // The same vector is used again, so the report keys must go first. The loop then collects keys
  // from task "a" alone, whose first artifact is the archive entry.
  keys.clear();
  for (const auto& saved_task : saved["collabTasks"]) {
    if (saved_task["id"] != "a") continue;
    for (const auto& item : saved_task["artifacts"][0].items()) keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"archivedAt", "kind", "removedCount", "reports"}));
  // Loading must give equal records, the archive entry on the task included, or folded reports
  // would be lost at a restart.
  const store::AppStore reloaded = persistence::load_store(path);
  EXPECT_EQ(reloaded.collab_progress_reports, store.collab_progress_reports);
  EXPECT_EQ(reloaded.collab_tasks, store.collab_tasks);
}

TEST(CollabReportList, FiltersSortsAndKeepsTheNewest) {
  store::AppStore store = reports_store();
  const auto add = [&](const char* id, std::int64_t created, std::optional<std::string> task, const char* member) {
    CollabProgressReportRecord report;
    report.id = id;
    report.session_id = "s1";
    report.member_id = member;
    report.task_id = std::move(task);
    report.created_at = created;
    store.collab_progress_reports.push_back(report);
  };
  // Added out of time order, so that the expected order can come from sorting alone.
  add("five", 5, "a", "m1");
  add("one", 1, "a", "m1");
  add("three", 3, std::nullopt, "m2");
  add("other", 2, "z", "m9");
  // Moves the report just added to the other session, so the queries for "s1" must leave it out.
  store.collab_progress_reports.back().session_id = "s2";
  const auto ids = [](const std::vector<CollabProgressReportRecord>& reports) {
    std::vector<std::string> out;
    for (const auto& report : reports) out.push_back(report.id);
    return out;
  };
  // The limit keeps the newest but the result still runs from oldest to newest: of the times 1, 3
  // and 5, a limit of 2 drops 1 and gives 3, then 5.
  EXPECT_EQ(ids(list_collab_reports(store, "s1", std::nullopt, std::nullopt, 2)),
            (std::vector<std::string>{"three", "five"}));
  // Zero means no limit, not an empty list.
  EXPECT_EQ(ids(list_collab_reports(store, "s1", std::nullopt, std::nullopt, 0)),
            (std::vector<std::string>{"one", "three", "five"}));
  // The task filter also drops "three", which has no task.
  EXPECT_EQ(ids(list_collab_reports(store, "s1", std::string("a"), std::nullopt, std::nullopt)),
            (std::vector<std::string>{"one", "five"}));
  EXPECT_EQ(ids(list_collab_reports(store, "s1", std::nullopt, std::string("m2"), std::nullopt)),
            (std::vector<std::string>{"three"}));
}

TEST(CollabReportRequest, PostsAReportRequestToTheMailbox) {
  store::AppStore store = reports_store();
  // The shape is checked before any field is read, so an array gets its own error and not the one
  // for a missing session.
  auto bad = request_collab_report(store, Json::array());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "request report payload must be an object");
  auto refused = request_collab_report(store, Json{{"sessionId", "s1"}, {"toMemberId", "m9"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "协作成员不存在或不属于该会话");

  // Neither body nor kind is given, so the defaults for a system request are filled in.
  auto asked = request_collab_report(store, Json{{"sessionId", "s1"}, {"toMemberId", "m1"}, {"taskId", "a"}});
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(asked->kind, "report_request");
  EXPECT_EQ(asked->message_type, "report_request");
  EXPECT_EQ(asked->from_kind, "system");
  EXPECT_EQ(asked->body, "请提交当前任务进度、阻塞点、下一步和可用产物。");
  EXPECT_EQ(asked->to_member_id, "m1");
  EXPECT_EQ(asked->task_id, "a");

  // A key present with any value is the caller's: a null body is stored empty.
  auto custom = request_collab_report(store, Json{{"sessionId", "s1"}, {"body", nullptr}, {"kind", "nudge"}});
  // No recipient is named and the request is still accepted. Changing the kind leaves the message
  // type at its default, as the two are set separately.
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->body, "");
  EXPECT_EQ(custom->kind, "nudge");
  EXPECT_EQ(custom->message_type, "report_request");
  // The two accepted requests; the refused ones posted nothing.
  EXPECT_EQ(store.collab_mailbox_messages.size(), 2u);
}

}  // namespace
}  // namespace vantor::runtime::collab_runtime
