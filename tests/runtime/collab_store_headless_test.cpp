// Team task creation and progress reports in the real program over a large team store:
// a member with twenty thousand tasks on its plan. Each change writes the task, the
// report and the member's plan entry it concerns, not a fresh copy of the whole plan,
// and leaves every other record as it was.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::runtime::collab_runtime {
namespace collab_store_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSeededTasks = 20000;

fs::path state_file(const testing::TempHome& home) { return home.config() / "Vantor" / "vantor-state.json"; }

Json invoke(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  Json answer = child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer.dump().substr(0, 400);
  return answer.value("ok", Json());
}

Json member_plan(testing::HeadlessChild& child, int& id, const Json& session_id, const Json& member_id) {
  for (const Json& member : invoke(child, id, "team-runtime:list-members", Json{{"sessionId", session_id}})) {
    if (member["id"] == member_id) return member["metadata"]["memberTaskPlan"];
  }
  return Json();
}

TEST(CollabStoreHeadless, TasksAndReportsOfABusyMemberWriteOnlyWhatTheyChange) {
  testing::TempHome home;
  Json session_id;
  Json member_id;
  Json first_task;
  {
    // The records as the program writes them: one task and one report, saved.
    testing::HeadlessChild child(home);
    int id = 0;
    session_id = invoke(child, id, "collab:sessions:create", Json{{"runtimeMode", "team"}, {"title", "T"}})["id"];
    member_id =
        invoke(child, id, "team-runtime:add-member", Json{{"sessionId", session_id}, {"displayName", "W"}})["id"];
    first_task = invoke(child, id, "team-runtime:create-task",
                        Json{{"sessionId", session_id}, {"memberId", member_id}, {"title", "t"}})["id"];
    invoke(child, id, "collab:reports:submit",
           Json{{"sessionId", session_id}, {"memberId", member_id}, {"taskId", first_task}, {"summary", "起步"}});
    ASSERT_EQ(child.finish(30s), 0);
  }
  {
    // Grown to a long-running team: twenty thousand more tasks of that member, each on
    // its plan as the program puts it there.
    std::ifstream in(state_file(home));
    std::stringstream text;
    text << in.rdbuf();
    Json saved = Json::parse(text.str());
    Json& tasks = saved["collabTasks"];
    const Json model = tasks.back();
    Json* plan = nullptr;
    for (Json& member : saved["collabMembers"]) {
      if (member["id"] == member_id) plan = &member["metadata"]["memberTaskPlan"];
    }
    ASSERT_NE(plan, nullptr);
    const Json entry_model = (*plan)["tasks"].back();
    for (int n = 0; n < kSeededTasks; ++n) {
      Json task = model;
      task["id"] = "collab-task-seed-" + std::to_string(n);
      task["title"] = "积压 " + std::to_string(n);
      task["resultSummary"] = nullptr;
      tasks.push_back(task);
      Json entry = entry_model;
      entry["taskId"] = task["id"];
      entry["ownerThreadId"] = "executor:" + task["id"].get<std::string>();
      (*plan)["tasks"].push_back(entry);
    }
    std::ofstream(state_file(home)) << saved.dump();
  }

  testing::HeadlessChild child(home);
  int id = 0;
  const Json tasks_before = invoke(child, id, "team-runtime:list-tasks", Json{{"sessionId", session_id}});
  const Json plan_before = member_plan(child, id, session_id, member_id);
  ASSERT_EQ(tasks_before.size(), static_cast<std::size_t>(kSeededTasks + 1));
  ASSERT_EQ(plan_before["tasks"].size(), static_cast<std::size_t>(kSeededTasks + 1));

  // Twenty new tasks and twenty reports. Each used to copy the member's whole plan
  // twice, some 30 ms of processor time apiece at this size. Weighed by the program's
  // processor time rather than the clock: each change now waits for its journal line to
  // reach the disk, and a busy disk stretches that wait without costing the program. And
  // weighed against the same program listing the team's tasks twice, work of the same
  // size that a loaded machine slows as much: the old changes cost some twice that,
  // today's about two thirds of it.
  const auto listing_started = child.cpu_time();
  for (int n = 0; n < 2; ++n) ASSERT_EQ(invoke(child, id, "team-runtime:list-tasks", Json{{"sessionId", session_id}}), tasks_before);
  const auto listing = child.cpu_time() - listing_started;
  constexpr int kChanges = 20;
  Json created = Json::array();
  const auto started = child.cpu_time();
  for (int n = 0; n < kChanges; ++n) {
    created.push_back(invoke(child, id, "team-runtime:create-task",
                             Json{{"sessionId", session_id}, {"memberId", member_id}, {"title", "新任务 " + std::to_string(n)}}));
    invoke(child, id, "collab:reports:submit",
           Json{{"sessionId", session_id},
                {"memberId", member_id},
                {"taskId", first_task},
                {"summary", "进度 " + std::to_string(n)},
                {"nextSteps", Json::array({"继续 " + std::to_string(n)})}});
  }
  const auto spent = child.cpu_time() - started;
  const auto ms = [](auto duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); };
  EXPECT_LT(spent, listing * 3 / 2) << kChanges << " tasks and reports took " << ms(spent)
                                    << " ms of processor time, listing the tasks twice " << ms(listing) << " ms";

  // Every earlier task as it was, the new ones after them (same priority, created later).
  const Json tasks_after = invoke(child, id, "team-runtime:list-tasks", Json{{"sessionId", session_id}});
  ASSERT_EQ(tasks_after.size(), tasks_before.size() + kChanges);
  for (std::size_t n = 0; n < tasks_before.size(); ++n) {
    const Json& before = tasks_before[n];
    const Json& after = tasks_after[n];
    if (before["id"] == first_task) {
      EXPECT_EQ(after["resultSummary"], "进度 19");
      Json same = after;
      for (const char* changed : {"resultSummary", "updatedAt"}) same[changed] = before[changed];
      EXPECT_EQ(same, before);
    } else {
      ASSERT_EQ(after, before) << "task " << before["id"] << " changed";
    }
  }
  for (int n = 0; n < kChanges; ++n) {
    EXPECT_EQ(tasks_after[tasks_before.size() + n], created[n]);
    EXPECT_EQ(created[n]["title"], "新任务 " + std::to_string(n));
  }

  // The plan: the earlier entries as they were but the reported task's, one entry per
  // new task at the end, the last report's word on the reported task.
  const Json plan_after = member_plan(child, id, session_id, member_id);
  ASSERT_EQ(plan_after["tasks"].size(), plan_before["tasks"].size() + kChanges);
  for (std::size_t n = 0; n < plan_before["tasks"].size(); ++n) {
    const Json& entry = plan_after["tasks"][n];
    if (entry["taskId"] == first_task) {
      EXPECT_EQ(entry["nextSteps"], Json::array({"继续 19"}));
      EXPECT_EQ(entry["status"], plan_before["tasks"][n]["status"]);
    } else {
      ASSERT_EQ(entry, plan_before["tasks"][n]) << "plan entry " << n << " changed";
    }
  }
  for (int n = 0; n < kChanges; ++n) {
    const Json& entry = plan_after["tasks"][plan_before["tasks"].size() + n];
    EXPECT_EQ(entry["taskId"], created[n]["id"]);
    EXPECT_EQ(entry["status"], "todo");
    EXPECT_EQ(entry["nextSteps"], Json::array());
  }
  EXPECT_EQ(plan_after["memberId"], member_id);
  EXPECT_EQ(plan_after["sessionId"], session_id);
  EXPECT_EQ(plan_after["speechQueue"].size(), 20u);  // the queue keeps its newest 20

  const Json reports = invoke(child, id, "team-runtime:list-reports",
                              Json{{"sessionId", session_id}, {"taskId", first_task}});
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kChanges + 1));
  EXPECT_EQ(reports.back()["summary"], "进度 19");

  EXPECT_EQ(child.finish(60s), 0);
}

// What the team tool channels and the wake tick answered as done is on disk by then: a
// kill right after the last answer loses none of it.
TEST(CollabStoreHeadless, ToolCallsAndATickAnsweredSurviveAKillRightAfterTheAnswer) {
  testing::TempHome home;
  Json session_id;
  Json ann;
  Json bob;
  int id = 0;
  {
    testing::HeadlessChild child(home);
    session_id = invoke(child, id, "collab:sessions:create", Json{{"title", "T"}})["id"];
    ann = invoke(child, id, "team-runtime:add-member",
                 Json{{"sessionId", session_id}, {"displayName", "Ann"}, {"status", "working"},
                      {"progressIntervalMs", 1000}, {"reportIntervalSeconds", 1}})["id"];
    bob = invoke(child, id, "team-runtime:add-member", Json{{"sessionId", session_id}, {"displayName", "Bob"}})["id"];
    const Json sent = invoke(child, id, "team-runtime:execute-tool",
                             Json{{"action", "team.message.send"},
                                  {"payload", {{"sessionId", session_id}, {"toMemberId", bob}, {"body", "by tool"}}}});
    EXPECT_EQ(sent["body"], "by tool");
    const Json posted = invoke(child, id, "team-runtime:execute-mcp-tool",
                               Json{{"toolName", "team_send_message"},
                                    {"arguments", {{"sessionId", session_id}, {"toMemberId", bob}, {"body", "by mcp"}}}});
    EXPECT_EQ(posted["body"], "by mcp");
    const Json read = invoke(child, id, "team-runtime:execute-tool",
                             Json{{"action", "team.message.read"}, {"payload", {{"sessionId", session_id}, {"memberId", bob}}}});
    EXPECT_EQ(read.size(), 2u);
    // Ann's report falls due a second after she joined.
    std::this_thread::sleep_for(1100ms);
    const Json ticked = invoke(child, id, "team-runtime:tick-reports", Json{{"sessionId", session_id}});
    EXPECT_EQ(ticked["requestedReportCount"], 1) << ticked;
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  }
  testing::HeadlessChild restarted(home);
  const Json messages = invoke(restarted, id, "team-runtime:list-messages", Json{{"sessionId", session_id}});
  ASSERT_EQ(messages.size(), 3u) << messages.dump() << restarted.stderr_tail();
  EXPECT_EQ(messages[0]["body"], "by tool");
  EXPECT_EQ(messages[1]["body"], "by mcp");
  for (int n : {0, 1}) EXPECT_FALSE(messages[n].value("readAt", Json()).is_null()) << "a read mailbox came back unread";
  EXPECT_EQ(messages[2]["toMemberId"], ann);
  EXPECT_EQ(messages[2]["messageType"], "report_request");
  // The request stands, so the next tick asks nobody.
  EXPECT_EQ(invoke(restarted, id, "team-runtime:tick-reports", Json{{"sessionId", session_id}})["requestedReportCount"], 0);
  EXPECT_EQ(restarted.finish(30s), 0);
}

// A tick that finds its due member asked already, and team tool calls that change
// nothing, write nothing: neither while the program runs nor when it quits.
TEST(CollabStoreHeadless, ATickAndToolCallsThatChangeNothingWriteNothing) {
  testing::TempHome home;
  Json session_id;
  Json ann;
  Json bob;
  Json task;
  int id = 0;
  {
    // Ann works on a task and has been asked for her report on it; Bob has read his mail.
    testing::HeadlessChild child(home);
    session_id = invoke(child, id, "collab:sessions:create", Json{{"title", "T"}})["id"];
    ann = invoke(child, id, "team-runtime:add-member",
                 Json{{"sessionId", session_id}, {"displayName", "Ann"}, {"status", "working"}})["id"];
    bob = invoke(child, id, "team-runtime:add-member", Json{{"sessionId", session_id}, {"displayName", "Bob"}})["id"];
    task = invoke(child, id, "team-runtime:create-task",
                  Json{{"sessionId", session_id}, {"memberId", ann}, {"title", "t"}})["id"];
    invoke(child, id, "team-runtime:request-report",
           Json{{"sessionId", session_id}, {"toMemberId", ann}, {"taskId", task}});
    invoke(child, id, "team-runtime:send-message",
           Json{{"sessionId", session_id}, {"toMemberId", bob}, {"body", "hi"}});
    EXPECT_EQ(
        invoke(child, id, "team-runtime:read-mailbox", Json{{"sessionId", session_id}, {"memberId", bob}}).size(), 1u);
    ASSERT_EQ(child.finish(30s), 0);
  }
  {
    // Ann, on that task, has been silent since long ago: every tick finds her due, and
    // asked already.
    std::ifstream in(state_file(home));
    std::stringstream text;
    text << in.rdbuf();
    Json saved = Json::parse(text.str());
    for (Json& member : saved["collabMembers"]) {
      if (member["id"] != ann) continue;
      member["currentTaskId"] = task;
      member["lastReportAt"] = 0;
    }
    // The local listener stays off: starting, it writes its state into the store
    // whenever it gets there, whatever the calls do.
    saved["assistantState"]["enabled"] = false;
    saved["assistantState"]["autoStart"] = false;
    std::ofstream(state_file(home)) << saved.dump();
  }
  {
    // A run that writes the edited store back in the program's own form.
    testing::HeadlessChild child(home);
    invoke(child, id, "team-runtime:list-members", Json{{"sessionId", session_id}});
    ASSERT_EQ(child.finish(30s), 0);
  }
  const fs::path store_folder = state_file(home).parent_path();
  // Left out: what the program writes whatever the calls do, its own log lines, the model
  // configuration it saves once after start-up and the sign-in state it settles on.
  const testing::FolderSnapshotOptions options{.skip = [](std::string_view path) {
    return testing::program_background_write(path) || path.starts_with("logs/") ||
           path.starts_with("model-config.json") || path.starts_with("auth-state.json");
  }};
  testing::FolderSnapshot before;
  {
    testing::HeadlessChild child(home);
    // Answered once start-up's own steps, its saves among them, are done.
    ASSERT_FALSE(invoke(child, id, "logs:get-recent", Json::object()).is_null());
    before = testing::folder_snapshot(store_folder, options);
    ASSERT_TRUE(before.contains("vantor-state.json"));
    const Json read_bob{{"sessionId", session_id}, {"memberId", bob}};
    for (int round = 0; round < 3; ++round) {
      const Json ticked = invoke(child, id, "team-runtime:tick-reports", Json{{"sessionId", session_id}});
      EXPECT_EQ(ticked, (Json{{"activeMemberCount", 1}, {"coordinatorShouldWake", false}, {"requestedReportCount", 0},
                              {"settledMemberCount", 1}, {"staleReportCount", 0}}));
      EXPECT_EQ(invoke(child, id, "team-runtime:execute-tool",
                       Json{{"action", "team.message.read"}, {"payload", read_bob}}),
                Json::array());
      EXPECT_EQ(invoke(child, id, "team-runtime:execute-mcp-tool",
                       Json{{"toolName", "team_list_members"}, {"arguments", {{"sessionId", session_id}}}})
                    .size(),
                2u);
    }
    EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(store_folder, options)),
              std::vector<std::string>{});
    ASSERT_EQ(child.finish(30s), 0);
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(store_folder, options)),
            std::vector<std::string>{});
}

}  // namespace collab_store_headless_test
}  // namespace vantor::runtime::collab_runtime
