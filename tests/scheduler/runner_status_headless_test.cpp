// The scheduler's status event in the real program: a pass that queues one task's run
// sends the runner fields and that task, not every task of the runner.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::scheduler {
namespace runner_status_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Builds one interval task with a period of 600 minutes. `next_run_at` is epoch milliseconds
// written as a decimal string, and it is the only field besides the id and name that differs
// between the seeded tasks, so it decides which of them is due.
Json scheduled_task(const std::string& id, const std::string& next_run_at) {
  return Json{{"id", id},
              {"name", "巡检 " + id},
              {"enabled", true},
              {"mode", "interval"},
              {"intervalMinutes", 600},
              {"prompt", "检查今天的选题"},
              {"createdAt", "1700000000000"},
              {"updatedAt", "1700000000000"},
              {"nextRunAt", next_run_at}};
}

TEST(RunnerStatusHeadless, APassThatQueuesOneTaskSendsThatTaskAndTheRunnerFields) {
  testing::TempHome home;
  Json tasks = Json::array();
  // These 200 tasks fall due in the year 2100, so no pass during the test picks them. They make a
  // status that carries every task plainly different from one that carries a single task.
  for (int t = 0; t < 200; ++t) tasks.push_back(scheduled_task("task-" + std::to_string(t), "4102444800000"));
  tasks.push_back(scheduled_task("task-due", std::to_string(now_millis() - 60'000)));
  // The runner is seeded switched off, so the `enabled` true checked at the end comes from the
  // start request and not from this file.
  const Json kestrix = {{"enabled", false},
                        {"lockState", "owner"},
                        {"intervalMinutes", 20},
                        {"keepAliveWhenNoWindow", true},
                        {"maxProjectsPerTick", 1},
                        {"maxAutomationPerTick", 2},
                        {"isTicking", false},
                        {"inFlightTaskIds", Json::array()},
                        {"inFlightLongCycleTaskIds", Json::array()},
                        {"heartbeatInFlight", false},
                        {"heartbeat", Json::object()},
                        {"scheduledTasks", tasks},
                        {"longCycleTasks", Json::array()},
                        {"projects", Json::array()}};
  const fs::path file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(file.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the file is fully
  // written before the child process starts.
  std::ofstream(file) << Json{{"kestrixState", kestrix}}.dump();

  testing::HeadlessChild child(home);
  const Json started =
      child.request(1, "ipc_invoke", Json{{"channel", "kestrix:runner-start"}, {"payload", Json::object()}}, 30s);
  ASSERT_TRUE(started.contains("ok")) << started.dump().substr(0, 300);
  const Json view = started["ok"];

  // The status event just before the pass's "task.enqueued" checkpoint is the pass's.
  std::vector<Json> seen;
  // Declared outside the loop because `pass_status` points into it. Each turn replaces the
  // contents, which would leave an older pointer dangling, so the loop has to end as soon as a
  // match is found.
  std::vector<Json> all;
  const Json* pass_status = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (pass_status == nullptr && std::chrono::steady_clock::now() < deadline) {
    all = child.events();
    // Messages read by this loop go after those from `child.events()`. The search takes the last
    // status before the checkpoint, so it depends on this order.
    all.insert(all.end(), seen.begin(), seen.end());
    const Json* last_status = nullptr;
    for (const Json& event : all) {
      const std::string name = event.value("event", "");
      if (name == "kestrix:runner-status") last_status = &event;
      if (name == "runtime:event" && event["payload"].value("eventType", "") == "runtime:checkpoint" &&
          event["payload"]["payload"].value("checkpointType", "") == "task.enqueued") {
        // This stays null when no status came before the checkpoint, and the assertion after the
        // loop then fails.
        pass_status = last_status;
        break;
      }
    }
    if (pass_status != nullptr) break;
    if (auto message = child.read_message(200ms)) seen.push_back(std::move(*message));
  }
  ASSERT_NE(pass_status, nullptr) << "no pass queued the due task";
  const Json& status = (*pass_status)["payload"];
  EXPECT_EQ(status.size(), view.size());
  // One task out of the 201 seeded, while the check above still asks for as many top-level fields
  // as the full view has.
  ASSERT_EQ(status["scheduledTasks"].size(), 1u) << status.dump().substr(0, 400);
  const Json& task = status["scheduledTasks"]["task-due"];
  EXPECT_EQ(task["id"], "task-due");
  EXPECT_NE(task["nextRunAt"], view["scheduledTasks"]["task-due"]["nextRunAt"]) << "the next run moved on";
  EXPECT_EQ(status["longCycleTasks"], Json::object());
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["isTicking"], true);
  EXPECT_TRUE(status["lastTickAt"].is_string());

  (void)child.request(2, "ipc_invoke", Json{{"channel", "kestrix:runner-stop"}, {"payload", Json::object()}}, 30s);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace runner_status_headless_test
}  // namespace vantor::scheduler
