// A task update in the real program over a store with thousands of scheduled tasks:
// it costs what the one task needs, leaves every other task and definition as it was,
// and its status event carries the runner view.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/kestrix_runner_seed.h"
#include "support/temp_home.h"

namespace vantor::commands::kestrix_task_control {
namespace update_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kTasks = 4000;
const std::string kTarget = "task-2500";

void seed_store(const testing::TempHome& home, int task_count = kTasks) {
  Json tasks = Json::array();
  for (int t = 0; t < task_count; ++t) {
    tasks.push_back(Json{{"id", "task-" + std::to_string(t)},
                         {"name", "巡检 " + std::to_string(t)},
                         {"enabled", true},
                         {"mode", "interval"},
                         {"intervalMinutes", 600 + t},
                         {"prompt", "检查今天的选题"},
                         {"createdAt", std::to_string(1'700'000'000'000 + t)},
                         {"updatedAt", std::to_string(1'700'000'000'000 + t)},
                         {"nextRunAt", "4102444800000"}});
  }
  const Json kestrix = testing::kestrix_runner_seed(tasks);
  const fs::path file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << Json{{"kestrixState", kestrix}}.dump();
}

struct KestrixApp {
  testing::HeadlessChild& child;
  int next_id = 1;

  Json invoke(const std::string& channel, Json payload = Json::object()) {
    Json answer =
        child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", std::move(payload)}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer.dump().substr(0, 500);
    return answer.value("ok", Json());
  }
};

std::map<std::string, Json> by_id(const Json& definitions) {
  std::map<std::string, Json> found;
  for (const Json& definition : definitions) found[definition.value("id", "")] = definition;
  return found;
}

TEST(KestrixTaskUpdateHeadless, AnUpdateAmongThousandsOfTasksIsQuickAndChangesOnlyItsTask) {
  testing::TempHome home;
  seed_store(home);
  testing::HeadlessChild child(home);
  KestrixApp app{child};

  // The definitions are made by the first sync; a switch of a task that is not there
  // runs one and changes nothing else.
  app.invoke("kestrix:runner-set-scheduled-enabled", Json{{"taskId", "no-such-task"}, {"enabled", true}});
  const Json definitions_before = app.invoke("kestrix:runner-list-job-definitions");
  const Json state_before = app.invoke("kestrix:runner-status");
  ASSERT_EQ(definitions_before.size(), static_cast<std::size_t>(kTasks));
  ASSERT_EQ(state_before["scheduledTasks"].size(), static_cast<std::size_t>(kTasks));

  const std::string target_definition = "jobdef-scheduled-" + kTarget;
  const Json update = {{"jobDefinitionId", target_definition},
                       {"reason", "用户调整"},
                       // An owner of its own, so the policy finds none of the other
                       // tasks alike and the answers stay small.
                       {"patch", {{"prompt", "只看科技选题"}, {"intervalMinutes", 90}, {"ownerScope", "owner:mine"}}}};
  // Twenty updates of the one task. Each used to sync every definition twice; now it
  // costs about what building the runner view for its status event does. They are
  // weighed against as many switches of a task that is not there, each of which syncs
  // every definition once: the old updates cost two of those, these a quarter of one.
  // An update right after another write compares every task for its status event, so
  // each round's timed update follows an untimed one. Both are timed by the program's
  // processor time, round by round, so a load that comes and goes weighs on both alike,
  // and the bound (half a sync) sits a factor of two or more away from either cost.
  constexpr int kUpdates = 20;
  std::chrono::milliseconds spent{0};
  std::chrono::milliseconds syncs{0};
  for (int n = 0; n < kUpdates; ++n) {
    const auto before_sync = child.cpu_time();
    (void)app.invoke("kestrix:runner-set-scheduled-enabled", Json{{"taskId", "no-such-task"}, {"enabled", true}});
    syncs += child.cpu_time() - before_sync;
    ASSERT_EQ(app.invoke("kestrix:task-update", update).value("success", false), true);
    const auto before_update = child.cpu_time();
    const Json answer = app.invoke("kestrix:task-update", update);
    spent += child.cpu_time() - before_update;
    ASSERT_EQ(answer.value("success", false), true) << answer;
  }
  EXPECT_LT(spent, syncs / 2) << kUpdates << " updates took " << spent.count()
                              << " ms of processor time, as many syncs of every definition " << syncs.count() << " ms";

  // The definitions: the updated one first (the newest), carrying the patch; all others
  // exactly as they were, in the order they were.
  const Json definitions_after = app.invoke("kestrix:runner-list-job-definitions");
  ASSERT_EQ(definitions_after.size(), definitions_before.size());
  const Json& updated = definitions_after[0];
  EXPECT_EQ(updated["id"], target_definition);
  EXPECT_EQ(updated["payload"]["prompt"], "只看科技选题");
  EXPECT_EQ(updated["payload"]["intervalMinutes"], 90);
  EXPECT_EQ(updated["payload"]["lastUpdatedReason"], "用户调整");
  EXPECT_EQ(updated["sourceTaskId"], kTarget);
  EXPECT_EQ(updated["ownerScope"], "owner:mine");
  Json others_before = Json::array();
  for (const Json& definition : definitions_before) {
    if (definition["id"] != target_definition) others_before.push_back(definition);
  }
  Json others_after(definitions_after.begin() + 1, definitions_after.end());
  EXPECT_TRUE(others_after == others_before) << "a definition of another task changed or moved";
  // The fields the update keeps from the earlier definition.
  const Json earlier = by_id(definitions_before)[target_definition];
  for (const char* kept : {"createdAt", "sourceKind", "kind", "triggerKind", "progressionKind", "runtimeMode"}) {
    EXPECT_EQ(updated[kept], earlier[kept]) << kept;
  }

  // The runner state: the one task changed, every other as it was.
  const Json state_after = app.invoke("kestrix:runner-status");
  Json expected_tasks = state_before["scheduledTasks"];
  const Json& task_after = state_after["scheduledTasks"][kTarget];
  EXPECT_EQ(task_after["prompt"], "只看科技选题");
  EXPECT_EQ(task_after["intervalMinutes"], 90);
  expected_tasks[kTarget] = task_after;
  EXPECT_TRUE(state_after["scheduledTasks"] == expected_tasks) << "another task changed";
  for (const auto& [key, value] : state_before.items()) {
    if (key != "scheduledTasks") {
      EXPECT_EQ(state_after[key], value) << key;
    }
  }

  // The status event of the last update: the whole runner view, as the runner status
  // reads it now.
  const Json* last_status = nullptr;
  for (const Json& event : child.events()) {
    if (event.value("event", "") == "kestrix:runner-status") last_status = &event;
  }
  ASSERT_NE(last_status, nullptr);
  EXPECT_TRUE((*last_status)["payload"] == state_after) << "the status event is not the runner view";

  EXPECT_EQ(child.finish(30s), 0);
}

// The update's answer line and its "task.updated" checkpoint event, as the program
// writes them: each is the library's compact text of its own value (keys sorted, texts
// escaped alike), with texts that need escaping in the patch and the reason, and the
// checkpoint carries what was asked for.
TEST(KestrixTaskUpdateHeadless, TheAnswerAndTheCheckpointAreWrittenAsTheirValues) {
  testing::TempHome home;
  seed_store(home, 3);
  testing::HeadlessChild child(home);
  KestrixApp app{child};
  app.invoke("kestrix:runner-set-scheduled-enabled", Json{{"taskId", "no-such-task"}, {"enabled", true}});

  const std::string tricky = "引号\"、换行\n、制表\t、控制\u0001、😀 / 反斜杠\\ </script>";
  const Json patch = {{"prompt", "只看" + tricky}, {"intervalMinutes", 90}, {"weekdays", {1, 3}},
                      {"metadata", {{"b", nullptr}, {"a", {1.5, true, "x"}}}}};
  const Json update = {{"jobDefinitionId", "jobdef-scheduled-task-1"}, {"reason", "调整" + tricky}, {"patch", patch}};
  child.send_line(dump_compact(Json{{"id", "update"},
                                    {"command", "ipc_invoke"},
                                    {"args", {{"channel", "kestrix:task-update"}, {"payload", update}}}}));
  std::optional<std::string> answer_line;
  std::optional<std::string> checkpoint_line;
  while (!answer_line) {
    const std::optional<std::string> line = child.read_line(60s);
    ASSERT_TRUE(line.has_value()) << "no answer in time";
    const Json message = Json::parse(*line);
    if (message.value("id", Json()) == "update") answer_line = *line;
    if (message.value("event", "") == "runtime:event" &&
        message["payload"]["payload"].value("checkpointType", "") == "task.updated") {
      checkpoint_line = *line;
    }
  }
  EXPECT_EQ(*answer_line, dump_compact(Json::parse(*answer_line)));
  const Json answer = Json::parse(*answer_line)["ok"];
  ASSERT_EQ(answer.value("success", false), true) << *answer_line;
  EXPECT_EQ(answer["result"]["definition"]["payload"]["prompt"], "只看" + tricky);
  EXPECT_EQ(answer["result"]["definition"]["payload"]["lastUpdatedReason"], "调整" + tricky);
  // The answer's definition is the stored one as the definition list gives it, and its
  // preview is the result the definition was stamped with.
  const Json listed = app.invoke("kestrix:runner-list-job-definitions");
  const auto stored = std::ranges::find(listed, Json("jobdef-scheduled-task-1"),
                                        [](const Json& definition) { return definition.value("id", Json()); });
  ASSERT_NE(stored, listed.end());
  EXPECT_EQ(answer["result"]["definition"], *stored);
  const Json& preview = answer["result"]["preview"];
  EXPECT_EQ(preview["policySignature"], (*stored)["policySignature"]);
  EXPECT_EQ(preview["definitionFingerprint"], (*stored)["definitionFingerprint"]);
  EXPECT_EQ(preview["normalized"]["nextDueAt"], (*stored)["nextDueAt"]);
  EXPECT_EQ(preview.size(), 11u);
  EXPECT_EQ(preview["normalized"].size(), 12u);

  ASSERT_TRUE(checkpoint_line.has_value()) << "no task.updated checkpoint";
  EXPECT_EQ(*checkpoint_line, dump_compact(Json::parse(*checkpoint_line)));
  Json envelope = Json::parse(*checkpoint_line)["payload"];
  EXPECT_TRUE(envelope["timestamp"].is_number_integer()) << envelope;
  EXPECT_GT(envelope["timestamp"].get<std::int64_t>(), 0);
  envelope.erase("timestamp");
  const Json expected = {{"eventType", "runtime:checkpoint"},
                         {"parentRuntimeId", nullptr},
                         {"runtimeId", nullptr},
                         {"sessionId", nullptr},
                         {"taskId", "jobdef-scheduled-task-1"},
                         {"payload",
                          {{"checkpointType", "task.updated"},
                           {"summary", "Task definition updated"},
                           {"payload", update}}}};
  EXPECT_EQ(envelope, expected);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace update_headless_test
}  // namespace vantor::commands::kestrix_task_control
