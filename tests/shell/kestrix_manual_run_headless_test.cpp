// A scheduled Kestrix task run by hand in the real program, with the model played by a
// loopback stub that holds its answer until the test lets it go: the run-now request
// answers while the run is still waiting for the model, a second one is refused, the
// runner stops at once, and the run then finishes with its run log, work item and
// message.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::shell {
namespace kestrix_manual_run_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An OpenAI-compatible model whose every answer waits until it is released.
struct HeldModel {
  testing::StubServer server;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int calls = 0;

  HeldModel() {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::unique_lock lock(mutex);
        ++calls;
        changed.notify_all();
        changed.wait_for(lock, 30s, [this] { return released; });
      }
      const std::string answer = "今日巡检完成";
      if (request.body.find("\"stream\":true") != std::string::npos) {
        const Json chunk = {{"choices", {{{"index", 0}, {"delta", {{"content", answer}}}, {"finish_reason", "stop"}}}}};
        response.set_content("data: " + chunk.dump() + "\n\ndata: [DONE]\n\n", "text/event-stream");
      } else {
        const Json whole = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer}}},
                                          {"finish_reason", "stop"}}}}};
        response.set_content(whole.dump(), "application/json");
      }
    });
    server.start();
  }
  ~HeldModel() { release(); }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool wait_for_call() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [this] { return calls > 0; });
  }
};

fs::path vantor_folder(const testing::TempHome& home) { return home.config() / "Vantor"; }
// The workspace of a fresh home.
fs::path workspace(const testing::TempHome& home) { return home.home() / ".vantor"; }

void seed_model(const testing::TempHome& home, const std::string& endpoint) {
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  fs::create_directories(vantor_folder(home));
  std::ofstream(vantor_folder(home) / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(vantor_folder(home) / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

struct KestrixApp {
  testing::HeadlessChild& child;
  int next_id = 1;
  // What `read_message` returned: it keeps nothing for `events()`.
  std::vector<Json> read;

  Json invoke(const std::string& channel, Json payload = Json::object()) {
    return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", std::move(payload)}},
                         30s);
  }
  // Reads output until an event of that name came, or the time is up.
  bool wait_for_event(const std::string& name, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto seen = [&] {
      const std::vector<Json>* lists[] = {&child.events(), &read};
      for (const std::vector<Json>* events : lists) {
        for (const Json& event : *events) {
          if (event.value("event", "") == name) return true;
        }
      }
      return false;
    };
    while (!seen()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (auto message = child.read_message(200ms)) read.push_back(std::move(*message));
    }
    return true;
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(KestrixManualRunHeadless, RunNowAnswersAtOnceAndTheRunFinishesAfterTheRunnerStops) {
  HeldModel model;
  testing::TempHome home;
  seed_model(home, model.server.base_url() + "/v1");
  std::string task_id;
  {
    testing::HeadlessChild child(home);
    KestrixApp app{.child = child, .read = {}};

    Json started = app.invoke("kestrix:runner-start");
    ASSERT_TRUE(started.contains("ok")) << started;
    Json added = app.invoke("kestrix:runner-add-scheduled",
                            Json{{"name", "每日巡检"}, {"prompt", "检查今天的选题"}, {"mode", "interval"},
                                 {"intervalMinutes", 600}});
    ASSERT_TRUE(added.contains("ok")) << added;
    task_id = added["ok"]["task"]["id"];

    Json run = app.invoke("kestrix:runner-run-scheduled-now", Json{{"taskId", task_id}});
    ASSERT_TRUE(run.contains("ok")) << run;
    ASSERT_TRUE(run["ok"]["executionId"].is_string());
    EXPECT_EQ(run["ok"]["run"]["queued"], true);
    // The answer came while the run still waits for the model.
    ASSERT_TRUE(model.wait_for_call());

    Json again = app.invoke("kestrix:runner-run-scheduled-now", Json{{"taskId", task_id}});
    EXPECT_EQ(again["error"], "任务已有执行实例") << again;

    const auto asked = std::chrono::steady_clock::now();
    Json stopped = app.invoke("kestrix:runner-stop");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    ASSERT_TRUE(stopped.contains("ok")) << stopped;
    EXPECT_EQ(stopped["ok"]["enabled"], false);

    model.release();
    ASSERT_TRUE(app.wait_for_event("kestrix:runner-message")) << Json(app.read).dump();
    EXPECT_EQ(child.finish(30s), 0);
  }

  // The run log: runs/<the task's session>-scheduled-task-<time>.md, thirteen lines,
  // the session being "context-session:kestrix:automation:<space>:scheduled:<task id>".
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(workspace(home) / "kestrix" / "runs")) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string name = logs[0].filename().string();
  EXPECT_TRUE(name.starts_with("context-session:kestrix:automation:")) << name;
  EXPECT_NE(name.find(":scheduled:" + task_id + "-scheduled-task-"), std::string::npos) << name;
  EXPECT_EQ(logs[0].extension(), ".md");
  const std::string log = read_file(logs[0]);
  // The thirteen lines of a run log around the prompt the job runner gave the run: the
  // task's prompt after the scheduler's five-line preamble for scheduled tasks.
  const std::string prompt =
      "你正在执行一个已经创建好的自动化任务，不是在创建新的定时任务。\n"
      "不要调用或请求 kestrix.task 创建/修改/确认任务；也不要解释定时任务工具是否可用。\n"
      "请直接完成本次任务，并把结果作为本次自动化执行的输出。\n\n任务指令：\n检查今天的选题";
  const std::string session = name.substr(0, name.find("-scheduled-task-"));
  const std::string time = name.substr(session.size() + std::string("-scheduled-task-").size(),
                                       name.size() - session.size() - std::string("-scheduled-task-").size() - 3);
  EXPECT_EQ(log, "# Kestrix Run\n\n- Source: scheduled-task\n- Session: " + session + "\n- Time: " + time +
                     "\n\n## Prompt\n\n" + prompt + "\n\n## Response\n\n今日巡检完成\n");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 13 + std::count(prompt.begin(), prompt.end(), '\n'));

  // Saved at exit: the automation work item and the succeeded execution.
  const Json saved = Json::parse(read_file(vantor_folder(home) / "vantor-state.json"));
  int automation_items = 0;
  for (const Json& item : saved.value("workItems", Json::array())) automation_items += item["type"] == "automation";
  EXPECT_EQ(automation_items, 1);
  const Json executions = saved.value("kestrixJobExecutions", Json::array());
  ASSERT_EQ(executions.size(), 1u);
  EXPECT_EQ(executions[0]["status"], "succeeded");
  EXPECT_EQ(executions[0]["trigger"], "manual-scheduled-now");
}

}  // namespace kestrix_manual_run_headless_test
}  // namespace vantor::shell
