// The Kestrix runner in the real program, killed and restarted around a run: killed
// mid-run, and again between the claim and the start. After each restart the execution
// is recovered from its stale heartbeat, retried and run exactly once more.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "persistence/store_load.h"
#include "persistence/store_save.h"
#include "platform/process.h"
#include "scheduler/kestrix_runner_world.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::kestrix_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime_records::KestrixJobExecutionRecord;

// The test build's stand-in program, which lies beside `vantor`.
fs::path stub_program() { return fs::path(testing::vantor_binary_path()).parent_path() / "vantor_kestrix_stub_child"; }

// The stand-in program as a child: its standard output is read as it comes, so the
// child never blocks on a full pipe, and its events are kept.
class StubChild {
 public:
  StubChild(const testing::TempHome& home, const fs::path& stub_folder) {
    platform::process::ProcessOptions options;
    options.argv = {stub_program().string(), "--headless"};
    options.env = home.variables();
    options.env.emplace_back("VANTOR_KESTRIX_STUB_DIR", stub_folder.string());
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error().message());
    child_.emplace(std::move(*child));
  }
  ~StubChild() {
    if (child_ && !child_->try_wait()) kill();
  }

  // Reads what the child wrote until `done` holds or `timeout` passes.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const std::int64_t deadline = monotonic_ms() + timeout.count();
    while (!done()) {
      if (monotonic_ms() >= deadline) return false;
      while (auto line = child_->read_stdout_line(20ms)) {
        auto message = parse_json(*line);
        if (message && message->contains("event")) events_.push_back(std::move(*message));
      }
    }
    return true;
  }

  void kill() {
    child_->kill_group(SIGKILL);
    (void)child_->wait();
  }

  int finish() {
    child_->close_stdin();
    (void)pump_until([&] { return child_->try_wait().has_value(); }, 20s);
    return child_->wait().code;
  }

  // The events as short labels: "runner-status", checkpoint types, task event types.
  std::vector<std::string> labels() const {
    std::vector<std::string> labels;
    for (const auto& message : events_) {
      const std::string name = message.value("event", "");
      const Json& payload = message["payload"];
      if (name == "kestrix:runner-status") labels.push_back("runner-status");
      if (name == "kestrix:task-event") labels.push_back(payload.value("eventType", ""));
      if (name == "runtime:event" && payload.value("eventType", "") == "runtime:checkpoint") {
        labels.push_back(payload["payload"].value("checkpointType", ""));
      }
    }
    return labels;
  }

 private:
  std::optional<platform::process::ChildProcess> child_;
  std::vector<Json> events_;
};

std::vector<std::string> first_of_each(const std::vector<std::string>& labels) {
  std::vector<std::string> firsts;
  for (const auto& label : labels) {
    if (std::ranges::find(firsts, label) == firsts.end()) firsts.push_back(label);
  }
  return firsts;
}

struct StubLine {
  std::string event;
  std::string title;
  std::int64_t pid;
};

std::vector<StubLine> stub_lines(const fs::path& folder) {
  std::vector<StubLine> lines;
  std::ifstream in(folder / "runs.jsonl");
  for (std::string text; std::getline(in, text);) {
    auto line = parse_json(text);
    if (line) lines.push_back({line->value("event", ""), line->value("title", ""), line->value("pid", 0LL)});
  }
  return lines;
}

class KestrixRunnerKillWorld {
 public:
  KestrixRunnerKillWorld() {
    fs::create_directories(stub_folder());
    fs::create_directories(store_path().parent_path());
    store::AppStore store = persistence::load_store(store_path());
    store.kestrix_state.enabled = true;
    store.kestrix_state.is_ticking = true;
    store.kestrix_state.max_automation_per_tick = 1;
    store.kestrix_state.next_maintenance_at = std::to_string(now_ms() + 3'600'000);
    save(store);
  }

  fs::path stub_folder() const { return home.root() / "stub"; }
  fs::path store_path() const { return home.config() / "Vantor" / "vantor-state.json"; }

  store::AppStore load() const { return persistence::load_store(store_path()); }
  void save(const store::AppStore& store) const { ASSERT_TRUE(persistence::persist_store(store_path(), store)); }

  void add_due_definition(store::AppStore& store, const std::string& title) const {
    store.kestrix_job_definitions.push_back(
        scheduler::runner_world::agent_task_definition("def-" + title, title, std::to_string(now_ms() - 1000)));
  }

  // The stored execution of the definition; an empty record while there is none.
  KestrixJobExecutionRecord stored_execution(const std::string& title) const {
    for (const auto& execution : load().kestrix_job_executions) {
      if (execution.definition_id == "def-" + title) return execution;
    }
    return {};
  }

  // As if the program had been down for a minute: the stored heartbeat is that old.
  void age_heartbeat(const std::string& title) const {
    store::AppStore store = load();
    const std::string long_ago = std::to_string(now_ms() - 60'000);
    for (auto& execution : store.kestrix_job_executions) {
      if (execution.definition_id != "def-" + title) continue;
      execution.last_heartbeat_at = long_ago;
      execution.updated_at = long_ago;
    }
    save(store);
  }

  void hold(const std::string& name) const { std::ofstream(stub_folder() / name) << "hold"; }
  void release(const std::string& name) const { fs::remove(stub_folder() / name); }

  testing::TempHome home;
};

std::vector<std::string> turn_texts(const KestrixJobExecutionRecord& execution) {
  std::vector<std::string> texts;
  for (const auto& turn : execution.checkpoints) texts.push_back(turn.value("text", ""));
  return texts;
}

TEST(KestrixRunnerHeadless, KilledMidRunOrBetweenClaimAndStartEachExecutionRunsExactlyOnceMore) {
  KestrixRunnerKillWorld world;
  {
    store::AppStore store = world.load();
    world.add_due_definition(store, "Alpha");
    world.save(store);
  }

  // 1. Alpha is killed in the middle of its run.
  world.hold("hold-run-Alpha");
  {
    StubChild child(world.home, world.stub_folder());
    ASSERT_TRUE(child.pump_until([&] { return world.stored_execution("Alpha").status == "running"; }, 20s));
    // The start is stored before it is announced.
    child.pump_until([&] { return std::ranges::count(child.labels(), "task.start") > 0; }, 20s);
    child.kill();
    EXPECT_EQ(first_of_each(child.labels()),
              (std::vector<std::string>{"runner-status", "task.enqueued", "task.start"}));
  }

  // 2. Beta is killed between its claim and its start; meanwhile Alpha's stale
  // heartbeat sends it to a retry.
  world.age_heartbeat("Alpha");
  world.release("hold-run-Alpha");
  {
    store::AppStore store = world.load();
    world.add_due_definition(store, "Beta");
    world.save(store);
  }
  world.hold("hold-claim-Beta");
  {
    StubChild child(world.home, world.stub_folder());
    ASSERT_TRUE(child.pump_until(
        [&] {
          const auto alpha = world.stored_execution("Alpha");
          return world.stored_execution("Beta").status == "leased" &&
                 alpha.status == "retrying" && alpha.retry_bucket == "heartbeat-timeout";
        },
        20s));
    child.kill();
  }

  // 3. After the next restart both are taken up once more and succeed.
  world.age_heartbeat("Beta");
  world.release("hold-claim-Beta");
  std::int64_t last_pid = 0;
  {
    StubChild child(world.home, world.stub_folder());
    ASSERT_TRUE(child.pump_until(
        [&] {
          return world.stored_execution("Alpha").status == "succeeded" &&
                 world.stored_execution("Beta").status == "succeeded";
        },
        40s));
    // A run's outcome is stored before it is announced, so the second announcement may
    // still be on its way when both are seen stored.
    child.pump_until([&] { return std::ranges::count(child.labels(), "task_completed") >= 2; }, 20s);
    const auto labels = child.labels();
    EXPECT_EQ(std::ranges::count(labels, "task_completed"), 2);
    EXPECT_EQ(std::ranges::count(labels, "task_failed"), 0);
    EXPECT_EQ(child.finish(), 0);
  }

  for (const char* title : {"Alpha", "Beta"}) {
    const auto execution = world.stored_execution(title);
    EXPECT_EQ(execution.attempt_count, 2) << title;
    const auto texts = turn_texts(execution);
    EXPECT_NE(std::ranges::find(texts, "Heartbeat timeout; retry scheduled"), texts.end()) << title;
    EXPECT_EQ(texts.back(), std::string("done ") + title) << title;
  }
  EXPECT_EQ(world.load().kestrix_job_executions.size(), 2u);

  // The stand-in's own record: in the last program, each title was claimed, started and
  // ended exactly once, one run after the other; the killed runs never ended.
  const auto lines = stub_lines(world.stub_folder());
  ASSERT_FALSE(lines.empty());
  last_pid = lines.back().pid;
  std::vector<std::string> last_run;
  std::map<std::string, int> starts;
  for (const auto& line : lines) {
    if (line.event == "start") ++starts[line.title];
    if (line.pid == last_pid) last_run.push_back(line.event + " " + line.title);
  }
  EXPECT_EQ(starts["Alpha"], 2);  // the killed run and the one after the restart
  EXPECT_EQ(starts["Beta"], 1);   // it never started before the kill
  ASSERT_EQ(last_run.size(), 6u);
  for (std::size_t i = 0; i < last_run.size(); i += 3) {
    const std::string title = last_run[i].substr(last_run[i].find(' ') + 1);
    EXPECT_EQ(last_run[i], "claimed " + title);
    EXPECT_EQ(last_run[i + 1], "start " + title);
    EXPECT_EQ(last_run[i + 2], "end " + title);
  }
}

}  // namespace
}  // namespace vantor::kestrix_headless
