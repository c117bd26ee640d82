// The Kestrix runner in the real program over a store with a long execution history:
// left idle it neither rewrites the store nor sends status snapshots, and the finished
// executions beyond their bound are pruned once it starts.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/kestrix_runner_seed.h"
#include "support/temp_home.h"

namespace vantor::shell {
namespace kestrix_idle_runner_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

fs::path state_file(const testing::TempHome& home) { return home.config() / "Vantor" / "vantor-state.json"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Json scheduled_task(const std::string& id, std::int64_t now) {
  return Json{{"id", id},
              {"name", "巡检 " + id},
              {"enabled", true},
              {"mode", "interval"},
              {"intervalMinutes", 600},
              {"prompt", "检查今天的选题"},
              {"createdAt", std::to_string(now - 40 * kDay)},
              {"updatedAt", std::to_string(now - 40 * kDay)},
              // Far ahead: nothing comes due while the test runs.
              {"nextRunAt", "4102444800000"}};
}

Json execution(const std::string& id, const std::string& task_id, const std::string& status, std::int64_t at) {
  return Json{{"id", id},
              {"definitionId", "jobdef-scheduled-" + task_id},
              {"status", status},
              {"attemptCount", 1},
              {"attemptNo", 1},
              {"createdAt", std::to_string(at)},
              {"updatedAt", std::to_string(at)},
              {"completedAt", std::to_string(at)},
              {"outputSummary", "今日巡检完成"}};
}

void seed_store(const testing::TempHome& home, const Json& tasks, const Json& executions) {
  fs::create_directories(state_file(home).parent_path());
  const Json kestrix = testing::kestrix_runner_seed(tasks);
  std::ofstream(state_file(home)) << Json{{"kestrixState", kestrix}, {"kestrixJobExecutions", executions}}.dump();
}

struct RunnerApp {
  testing::HeadlessChild& child;
  int next_id = 1;
  std::vector<Json> read;

  Json invoke(const std::string& channel, Json payload = Json::object()) {
    return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", std::move(payload)}},
                         30s);
  }
  std::size_t status_events() const {
    std::size_t count = 0;
    for (const std::vector<Json>* events : {&child.events(), &read}) {
      for (const Json& event : *events) count += event.value("event", "") == "kestrix:runner-status";
    }
    return count;
  }
  // Reads output for the whole period.
  void listen(std::chrono::milliseconds period) {
    const auto deadline = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto message = child.read_message(100ms)) read.push_back(std::move(*message));
    }
  }
  // Reads output until the saved store satisfies `test`, or the time is up.
  template <class Test>
  bool wait_for_saved(Test test, std::chrono::seconds limit, const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const Json saved = Json::parse(read_file(file), nullptr, false);
      if (!saved.is_discarded() && test(saved)) return true;
      if (auto message = child.read_message(100ms)) read.push_back(std::move(*message));
    }
    return false;
  }
};

struct FileStamp {
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

TEST(KestrixIdleRunnerHeadless, AnIdleRunnerOverALongHistoryWritesNothingAndSendsNoStatus) {
  testing::TempHome home;
  const std::int64_t now = now_millis();
  Json tasks = Json::array();
  Json executions = Json::array();
  for (int t = 0; t < 10; ++t) {
    const std::string task_id = "task-" + std::to_string(t);
    tasks.push_back(scheduled_task(task_id, now));
    // Within the bound: nothing to prune, so nothing at all is due to change.
    for (int e = 0; e < 30; ++e) {
      executions.push_back(execution("jobexec-" + std::to_string(t) + "-" + std::to_string(e), task_id, "succeeded",
                                     now - (30 - e) * 60 * kMinute));
    }
  }
  seed_store(home, tasks, executions);

  testing::HeadlessChild child(home);
  RunnerApp app{child, 1, {}};
  Json started = app.invoke("kestrix:runner-start");
  ASSERT_TRUE(started.contains("ok")) << started;
  const fs::path file = state_file(home);
  // The start itself is saved.
  ASSERT_TRUE(app.wait_for_saved(
      [](const Json& saved) { return saved["kestrixState"].value("isTicking", false) == true; }, 20s, file));
  // Let the start's own save and the first scheduler pass settle.
  app.listen(2s);
  const FileStamp before = stamp_of(file);
  const std::size_t status_before = app.status_events();

  // Several scheduler passes (one each 1.5 s) and runner passes (one each 0.5 s).
  app.listen(6s);
  EXPECT_EQ(stamp_of(file), before) << "the idle runner rewrote the store";
  EXPECT_EQ(app.status_events(), status_before) << "the idle runner sent status snapshots";
  Json listed = app.invoke("kestrix:runner-list-job-executions");
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_EQ(listed["ok"].size(), 300u);

  EXPECT_EQ(child.finish(30s), 0);
}

TEST(KestrixIdleRunnerHeadless, FinishedExecutionsBeyondTheBoundArePrunedWhenTheRunnerStarts) {
  testing::TempHome home;
  const std::int64_t now = now_millis();
  Json executions = Json::array();
  // task-a: 80 finished runs of the last days, listed newest first, and one retry that
  // waits: the 50 newest by time stay, whatever their place in the list.
  for (int e = 0; e < 80; ++e) {
    const std::string status = e % 3 == 0 ? "failed" : "succeeded";
    executions.push_back(execution("a-" + std::to_string(e), "task-a", status, now - (e + 1) * 60 * kMinute));
  }
  Json waiting = execution("a-retry", "task-a", "retrying", now - 90 * kDay);
  waiting["retryNotBeforeAt"] = "4102444800000";
  waiting.erase("completedAt");
  executions.push_back(waiting);
  // task-b: three recent runs and four past the time window.
  for (int e = 0; e < 3; ++e) executions.push_back(execution("b-new-" + std::to_string(e), "task-b", "succeeded", now - e * kDay));
  for (int e = 0; e < 4; ++e) {
    executions.push_back(execution("b-old-" + std::to_string(e), "task-b", "dead_lettered", now - (40 + e) * kDay));
  }
  seed_store(home, Json::array({scheduled_task("task-a", now), scheduled_task("task-b", now)}), executions);

  testing::HeadlessChild child(home);
  RunnerApp app{child, 1, {}};
  Json started = app.invoke("kestrix:runner-start");
  ASSERT_TRUE(started.contains("ok")) << started;
  const fs::path file = state_file(home);
  std::set<std::string> kept;
  const bool pruned = app.wait_for_saved(
      [&](const Json& saved) {
        const Json& list = saved["kestrixJobExecutions"];
        if (!list.is_array() || list.size() != 54) return false;
        kept.clear();
        for (const Json& item : list) kept.insert(item.value("id", ""));
        return true;
      },
      20s, file);
  ASSERT_TRUE(pruned) << Json::parse(read_file(file), nullptr, false)["kestrixJobExecutions"].size();
  std::set<std::string> expected = {"a-retry", "b-new-0", "b-new-1", "b-new-2"};
  for (int e = 0; e < 50; ++e) expected.insert("a-" + std::to_string(e));
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace kestrix_idle_runner_headless_test
}  // namespace vantor::shell
