#include "commands/runtime_collab/task_panel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/runtime_collab/runtime_collab.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/event_recorder.h"

namespace vantor::commands::runtime_collab {
namespace task_panel_test {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabProgressReportRecord;
using runtime_records::CollabSessionRecord;
using runtime_records::CollabTaskRecord;
using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixJobExecutionRecord;
using runtime_records::ReviewDocketRecord;

ReviewDocketRecord docket(std::string id, std::string status, std::int64_t updated_at,
                          std::optional<std::string> task_id = std::nullopt) {
  ReviewDocketRecord record;
  record.id = std::move(id);
  record.source_kind = "team";
  record.status = std::move(status);
  record.priority = "normal";
  record.decision_type = "approve";
  record.task_id = std::move(task_id);
  record.created_at = updated_at;
  record.updated_at = updated_at;
  return record;
}

CollabTaskRecord team_task(std::string id, std::string status, std::int64_t updated_at) {
  CollabTaskRecord task;
  task.id = std::move(id);
  task.session_id = "s-1";
  task.status = std::move(status);
  task.created_at = updated_at;
  task.updated_at = updated_at;
  return task;
}

KestrixJobDefinitionRecord definition(std::string id, std::string kind = "scheduled", bool enabled = true) {
  KestrixJobDefinitionRecord record;
  record.id = std::move(id);
  record.kind = std::move(kind);
  record.enabled = enabled;
  record.payload = Json::object();
  record.created_at = "1700000000000";
  record.updated_at = "1700000000000";
  return record;
}

KestrixJobExecutionRecord execution(std::string id, std::string definition_id, std::string status,
                                    std::string updated_at) {
  KestrixJobExecutionRecord record;
  record.id = std::move(id);
  record.definition_id = std::move(definition_id);
  record.status = std::move(status);
  record.updated_at = std::move(updated_at);
  return record;
}

// Answers "task-panel:list" through the channel router over a store built for the test.
struct PanelWorld {
  testing::EventRecorder events;
  AppState state;

  explicit PanelWorld(store::AppStore store) : state("/nonexistent/Vantor/vantor-state.json", std::move(store)) {}

  Result<Json> list(const Json& payload = Json::object()) {
    return handle_channel(events, ChannelCall("task-panel:list", payload, ChannelCaller::front_end), state);
  }
  Json items(const Json& payload = Json::object()) {
    auto answer = list(payload);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? (*answer)["items"] : Json::array();
  }
};

std::vector<std::string> ids_of(const Json& items) {
  std::vector<std::string> ids;
  for (const Json& item : items) ids.push_back(item["id"]);
  return ids;
}

TEST(TaskPanelStatus, EachSourceMapsOntoThePanelWords) {
  for (auto [status, panel] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"active", "running"}, {"working", "running"}, {"running", "running"}, {"in_progress", "running"},
           {"review", "review"}, {"reviewing", "review"}, {"waiting_for_review", "review"}, {"blocked", "blocked"},
           {"done", "completed"}, {"completed", "completed"}, {"failed", "failed"}, {"cancelled", "failed"},
           {"paused", "paused"}, {"archived", "paused"}, {"todo", "queued"}, {"claimed", "queued"},
           {"ready", "queued"}, {"", "queued"}, {"Running", "queued"}, {" running", "queued"}}) {
    EXPECT_EQ(collab_panel_status(status), panel) << status;
  }
  for (auto [status, panel] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"approved", "completed"}, {"rejected", "failed"}, {"changes_requested", "blocked"},
           {"archived", "paused"}, {"skipped", "paused"}, {"pending", "review"}, {"whatever", "review"}}) {
    EXPECT_EQ(docket_panel_status(status), panel) << status;
  }
  for (auto [status, rank] : std::vector<std::pair<std::string_view, unsigned>>{
           {"review", 0}, {"blocked", 1}, {"running", 2}, {"queued", 3}, {"failed", 4}, {"paused", 5},
           {"completed", 6}, {"", 9}, {"Review", 9}}) {
    EXPECT_EQ(panel_status_rank(status), rank) << status;
  }
}

TEST(TaskPanelStatus, KestrixDefinitionsFollowConfirmationCooldownThenTheLatestRun) {
  struct Case {
    bool requires_confirmation;
    bool enabled;
    Json payload;
    std::optional<std::string_view> execution;
    std::string_view panel;
  };
  const Json active = {{"cooldown", {{"state", "active"}}}};
  const std::vector<Case> cases = {
      {true, false, active, "failed", "queued"},
      {false, true, active, "succeeded", "blocked"},
      {false, true, {{"cooldown", {{"state", "idle"}}}}, "succeeded", "completed"},
      {false, true, {{"cooldown", {{"state", 1}}}}, "completed", "completed"},
      {false, true, {{"cooldown", "active"}}, "leased", "running"},
      {false, true, "not an object", "retrying", "running"},
      {false, true, Json::object(), "dead_lettered", "failed"},
      {false, false, Json::object(), std::nullopt, "paused"},
      {false, true, Json::object(), std::nullopt, "queued"},
      {false, true, Json::object(), "queued", "queued"},
      {false, false, Json::object(), "pending", "paused"},
  };
  for (const Case& item : cases) {
    KestrixJobDefinitionRecord record = definition("d");
    record.requires_confirmation = item.requires_confirmation;
    record.enabled = item.enabled;
    record.payload = item.payload;
    EXPECT_EQ(kestrix_definition_status(record, item.execution), item.panel)
        << item.payload.dump() << " " << item.execution.value_or("-");
  }
}

TEST(TaskPanelStatus, KestrixContentIsTheFirstNonBlankTextOfThePayload) {
  for (auto [payload, content] : std::vector<std::pair<Json, std::string>>{
           {{{"goal", "   "}, {"prompt", "  write the brief \n"}}, "write the brief"},
           {{{"goal", 3}, {"objective", "grow"}, {"stepPrompt", "step"}}, "grow"},
           {{{"stepPrompt", "step"}}, "step"},
           {Json::object(), "当前任务没有附带说明内容。"},
           {Json(nullptr), "当前任务没有附带说明内容。"},
           {Json::array({"goal"}), "当前任务没有附带说明内容。"}}) {
    KestrixJobDefinitionRecord record = definition("d");
    record.payload = payload;
    EXPECT_EQ(kestrix_task_content(record), content) << payload.dump();
  }
}

TEST(TaskPanelList, EmptyStoreAndTheLimit) {
  PanelWorld empty{store::AppStore{}};
  EXPECT_EQ(*empty.list(), (Json{{"count", 0}, {"items", Json::array()}, {"success", true}}));

  store::AppStore store;
  for (int i = 0; i < 510; ++i) store.review_dockets.push_back(docket("d" + std::to_string(i), "pending", i));
  PanelWorld world{std::move(store)};
  auto three = world.list(Json{{"limit", 3}});
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ((*three)["count"], 3);
  EXPECT_EQ(ids_of((*three)["items"]), (std::vector<std::string>{"approval:d509", "approval:d508", "approval:d507"}));
  // Only a whole number of at least 1 is a limit: any other gives the 500.
  for (const Json& payload : {Json::object(), Json{{"limit", 0}}, Json{{"limit", -2}}, Json{{"limit", nullptr}},
                              Json{{"limit", 2.5}}, Json{{"limit", "10"}}, Json{{"limit", 1e3}}, Json::array()}) {
    auto answer = world.list(payload);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["count"], 500) << payload.dump();
    EXPECT_EQ((*answer)["items"].size(), 500u) << payload.dump();
  }
  EXPECT_EQ((*world.list(Json{{"limit", 100000}}))["count"], 510);
  EXPECT_TRUE(world.events.events().empty());
}

TEST(TaskPanelList, ItemsOfEachSourceCarryTheirFullShape) {
  store::AppStore store;
  ReviewDocketRecord review = docket("rd-1", "pending", 30, std::string("t-1"));
  review.source_kind = "kestrix_task_draft";
  review.priority = "urgent";
  review.body = "the body";
  review.artifact_refs = {"a", "b"};
  store.review_dockets.push_back(review);
  store.review_dockets.push_back(docket("rd-2", "approved", 31, std::string("t-1")));

  CollabSessionRecord session;
  session.id = "s-1";
  session.objective = "ship it";
  store.collab_sessions.push_back(session);
  CollabMemberRecord member;
  member.id = "m-1";
  member.session_id = "s-1";
  member.display_name = "Writer";
  store.collab_members.push_back(member);
  CollabTaskRecord task = team_task("t-1", "completed", 20);
  task.member_id = "m-1";
  task.priority = 2;
  task.artifacts = {Json::object()};
  task.artifact_ids = {"x", "y"};
  task.failure_reason = "late";
  task.result_summary = "";
  task.description = "describe";
  store.collab_tasks.push_back(task);

  KestrixJobDefinitionRecord plan = definition("jobdef-1", "long_cycle", false);
  plan.source_kind = "long_cycle";
  plan.source_task_id = "lc-1";
  plan.owner_scope = "";
  plan.payload = {{"totalRounds", 4}, {"completedRounds", 1}, {"goal", "grow"}};
  plan.created_at = "not a time";
  plan.updated_at = "1700000000010";
  store.kestrix_job_definitions.push_back(plan);
  KestrixJobExecutionRecord run = execution("e-1", "jobdef-1", "cancelled", "1700000000009");
  run.last_error = "stopped";
  run.scheduled_for_at = "1700000000005";
  run.artifacts = {Json::object(), Json::object(), Json::object()};
  store.kestrix_job_executions.push_back(run);

  PanelWorld world{std::move(store)};
  const Json items = world.items();
  ASSERT_EQ(items.size(), 3u) << items.dump();
  EXPECT_EQ(items[0], (Json{{"artifactCount", 2},
                            {"createdAt", 30},
                            {"decisionType", "approve"},
                            {"id", "approval:rd-1"},
                            {"owner", "人工审批"},
                            {"priorityLabel", "紧急"},
                            {"progress", 0},
                            {"reviewCount", 1},
                            {"sessionTitle", "kestrix_task_draft"},
                            {"source", "approval"},
                            {"sourceId", "rd-1"},
                            {"sourceLabel", "审批"},
                            {"status", "review"},
                            {"summary", "the body"},
                            {"taskId", "t-1"},
                            {"title", "未命名审批"},
                            {"updatedAt", 30}}));
  // A finished task that a pending docket names waits for that review.
  EXPECT_EQ(items[1], (Json{{"artifactCount", 3},
                            {"createdAt", 20},
                            {"failureReason", "late"},
                            {"id", "collab:t-1"},
                            {"latestReportSummary", ""},
                            {"owner", "Writer"},
                            {"priorityLabel", "P2"},
                            {"progress", 0},
                            {"reviewCount", 1},
                            {"sessionTitle", "ship it"},
                            {"source", "collaboration"},
                            {"sourceId", "t-1"},
                            {"sourceLabel", "团队"},
                            {"status", "review"},
                            {"summary", ""},
                            {"taskId", "t-1"},
                            {"title", "未命名协作任务"},
                            {"updatedAt", 20}}));
  EXPECT_EQ(items[2], (Json{{"artifactCount", 3},
                            {"createdAt", 0},
                            {"definitionId", "jobdef-1"},
                            {"id", "kestrix:jobdef-1"},
                            {"lastError", "stopped"},
                            {"lastHeartbeatAt", nullptr},
                            {"latestExecution",
                             {{"lastError", "stopped"},
                              {"lastHeartbeatAt", nullptr},
                              {"scheduledForAt", "1700000000005"},
                              {"status", "cancelled"}}},
                            {"owner", ""},
                            {"priorityLabel", "已停用"},
                            {"progress", 25},
                            {"reviewCount", 0},
                            {"scheduledForAt", "1700000000005"},
                            {"sessionTitle", "long_cycle"},
                            {"source", "kestrix"},
                            {"sourceId", "jobdef-1"},
                            {"sourceLabel", "长周期"},
                            {"sourceTaskId", "lc-1"},
                            {"status", "paused"},
                            {"summary", "grow"},
                            {"title", "未命名任务"},
                            {"updatedAt", 1700000000010}}));
}

TEST(TaskPanelList, TeamTasksTakeTheirLatestReportSessionAndMember) {
  store::AppStore store;
  store.review_dockets.push_back(docket("r-a", "pending", 1, std::string("t-review")));
  store.review_dockets.push_back(docket("r-b", "pending", 1, std::string("t-review")));
  store.collab_tasks.push_back(team_task("t-review", "completed", 5));

  CollabTaskRecord clamped_high = team_task("t-high", "running", 4);
  clamped_high.progress_percent = 150;
  clamped_high.priority = -1;
  clamped_high.member_id = "gone";
  clamped_high.session_id = "no-session";
  clamped_high.objective = "objective text";
  store.collab_tasks.push_back(clamped_high);
  CollabTaskRecord clamped_low = team_task("t-low", "running", 3);
  clamped_low.progress_percent = -5;
  store.collab_tasks.push_back(clamped_low);
  CollabTaskRecord reported = team_task("t-report", "running", 2);
  reported.progress_percent = std::nullopt;
  reported.result_summary = "result";
  store.collab_tasks.push_back(reported);

  CollabSessionRecord session;
  session.id = "s-1";
  session.title = "Launch";
  session.objective = "ignored";
  store.collab_sessions.push_back(session);
  auto report = [](std::string summary, std::int64_t created_at, std::optional<std::int64_t> progress) {
    CollabProgressReportRecord record;
    record.task_id = "t-report";
    record.summary = std::move(summary);
    record.created_at = created_at;
    record.progress_percent = progress;
    return record;
  };
  store.collab_progress_reports = {report("old", 2, 90), report("first", 9, 40), report("second", 9, 45),
                                   report("between", 5, 10)};

  PanelWorld world{std::move(store)};
  const Json items = world.items();
  // Equal ranks put the newest first; equal times keep dockets before team tasks.
  EXPECT_EQ(ids_of(items), (std::vector<std::string>{"collab:t-review", "approval:r-a", "approval:r-b",
                                                     "collab:t-high", "collab:t-low", "collab:t-report"}));
  const auto item = [&](std::string_view id) {
    for (const Json& entry : items) {
      if (entry["id"] == id) return entry;
    }
    ADD_FAILURE() << id;
    return Json::object();
  };
  EXPECT_EQ(item("collab:t-review")["reviewCount"], 2);
  EXPECT_EQ(item("collab:t-review")["status"], "review");
  EXPECT_EQ(item("collab:t-high")["progress"], 100);
  EXPECT_EQ(item("collab:t-high")["priorityLabel"], "P0");
  EXPECT_EQ(item("collab:t-high")["owner"], "未分配");
  EXPECT_EQ(item("collab:t-high")["sessionTitle"], "-");
  EXPECT_EQ(item("collab:t-high")["summary"], "objective text");
  EXPECT_EQ(item("collab:t-low")["progress"], 0);
  EXPECT_EQ(item("collab:t-low")["sessionTitle"], "Launch");
  // Of reports with the same time the one stored last is the latest, over resultSummary.
  EXPECT_EQ(item("collab:t-report")["latestReportSummary"], "second");
  EXPECT_EQ(item("collab:t-report")["summary"], "second");
  EXPECT_EQ(item("collab:t-report")["progress"], 45);
}

TEST(TaskPanelList, KestrixItemsTakeTheLatestRunByItsTimeText) {
  store::AppStore store;
  auto add = [&](std::string id, std::string kind, Json payload) {
    KestrixJobDefinitionRecord record = definition(std::move(id), std::move(kind));
    record.payload = std::move(payload);
    store.kestrix_job_definitions.push_back(record);
  };
  add("lc-quarter", "long_cycle", {{"totalRounds", 4}, {"completedRounds", 1}});
  add("lc-zero", "long_cycle", {{"totalRounds", 0}, {"completedRounds", 1}});
  add("lc-missing", "long_cycle", {{"completedRounds", 3}});
  add("lc-over", "long_cycle", {{"totalRounds", 4}, {"completedRounds", 9}});
  add("lc-huge", "long_cycle", {{"totalRounds", 3}, {"completedRounds", INT64_MAX}});
  add("lc-text", "long_cycle", {{"totalRounds", "4"}, {"completedRounds", 2}});
  add("sched-run", "scheduled", Json::object());
  add("sched-done", "scheduled", Json::object());
  add("draft", "scheduled", Json::object());
  store.kestrix_job_definitions.back().requires_confirmation = true;
  store.kestrix_job_definitions.back().updated_at = "soon";
  // Texts compare byte by byte ("999" above "1000"); of equal texts the later stored wins.
  store.kestrix_job_executions = {execution("e1", "sched-run", "succeeded", "1000"),
                                  execution("e2", "sched-run", "running", "999"),
                                  execution("e3", "sched-done", "running", "5"),
                                  execution("e4", "sched-done", "completed", "5"),
                                  execution("e5", "draft", "running", "9")};

  PanelWorld world{std::move(store)};
  const Json items = world.items();
  std::map<std::string, Json> by_id;
  for (const Json& item : items) by_id[item["definitionId"]] = item;
  for (auto [id, progress] : std::vector<std::pair<std::string, int>>{{"lc-quarter", 25}, {"lc-zero", 0},
                                                                       {"lc-missing", 0}, {"lc-over", 100},
                                                                       {"lc-huge", 100}, {"lc-text", 0},
                                                                       {"sched-run", 50}, {"sched-done", 100},
                                                                       {"draft", 0}}) {
    EXPECT_EQ(by_id[id]["progress"], progress) << id;
  }
  EXPECT_EQ(by_id["sched-run"]["status"], "running");
  EXPECT_EQ(by_id["sched-run"]["latestExecution"]["status"], "running");
  EXPECT_EQ(by_id["sched-done"]["status"], "completed");
  EXPECT_EQ(by_id["draft"]["status"], "queued");
  EXPECT_EQ(by_id["draft"]["priorityLabel"], "待确认");
  EXPECT_EQ(by_id["lc-quarter"]["priorityLabel"], "已启用");
  EXPECT_EQ(by_id["lc-quarter"]["latestExecution"], nullptr);
  for (const char* key : {"lastError", "lastHeartbeatAt", "scheduledForAt"}) {
    EXPECT_EQ(by_id["lc-quarter"][key], nullptr) << key;
  }
  EXPECT_EQ(by_id["lc-quarter"]["artifactCount"], 0);
  EXPECT_EQ(by_id["lc-quarter"]["sessionTitle"], "long_cycle");
  EXPECT_EQ(by_id["lc-quarter"]["owner"], "Kestrix");
  EXPECT_EQ(by_id["lc-quarter"]["createdAt"], 1700000000000);
  // An unreadable time counts as 0 and sorts after every other item of its rank.
  EXPECT_EQ(by_id["draft"]["updatedAt"], 0);
  std::vector<std::string> order;
  for (const Json& item : items) order.push_back(item["definitionId"]);
  EXPECT_EQ(order, (std::vector<std::string>{"sched-run", "lc-quarter", "lc-zero", "lc-missing", "lc-over", "lc-huge",
                                             "lc-text", "draft", "sched-done"}));
}

TEST(TaskPanelList, APoisonedStoreLockAnswersItsError) {
  PanelWorld world{store::AppStore{}};
  EXPECT_THROW((void)world.state.store->with([](store::AppStore&) -> int { throw std::runtime_error("x"); }, "p"),
               std::runtime_error);
  auto answer = world.list();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "状态锁已损坏");
}

}  // namespace task_panel_test
}  // namespace vantor::commands::runtime_collab
