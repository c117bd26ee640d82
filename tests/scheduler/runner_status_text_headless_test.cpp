// The runner-status event in the real program is written from kept pieces of text; after
// every kind of change (an update, an added and a removed task, a cancel, a scheduler
// tick that queues a due task and the run finishing, and changes by other paths between
// two updates) its bytes are those of the whole runner view built afresh.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/kestrix_runner_seed.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::scheduler {
namespace runner_status_text_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kStatusPrefix = "{\"event\":\"kestrix:runner-status\",\"payload\":";

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json scheduled(const std::string& id, const std::string& name, const std::string& next_run_at) {
  return Json{{"id", id},
              {"name", name},
              {"enabled", true},
              {"mode", "interval"},
              {"intervalMinutes", 600},
              {"prompt", "检查今天的选题"},
              {"createdAt", "1700000000000"},
              {"updatedAt", "1700000000000"},
              {"nextRunAt", next_run_at}};
}

Json long_cycle(const std::string& id) {
  return Json{{"id", id},           {"name", "长线 " + id}, {"enabled", false},          {"status", "paused"},
              {"objective", "连载"}, {"stepPrompt", "写下一章"}, {"intervalMinutes", 1440}, {"totalRounds", 10},
              {"completedRounds", 2}, {"createdAt", "1700000000000"}, {"updatedAt", "1700000000000"}};
}

void seed(const testing::TempHome& home, const std::string& endpoint) {
  const std::string far = "4102444800000";
  const Json tasks = Json::array({
      scheduled("task-a", "巡检 \"A\" \\ 一", far),
      scheduled("task-b", "巡检 B", far),
      scheduled("task-twin", "先来的", far),
      // Due a minute ago: the first tick queues it.
      scheduled("task-due", "到点的", std::to_string(now_millis() - 60'000)),
      scheduled("task-twin", "后来的", far),
  });
  const Json kestrix =
      testing::kestrix_runner_seed(tasks, Json::array({long_cycle("long-1"), long_cycle("long-2")}));
  const Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json")
      << Json{{"settings", settings}, {"activeSpaceId", "default"}, {"kestrixState", kestrix}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// Speaks to the child in raw lines, so the events' own bytes can be looked at.
struct RawApp {
  explicit RawApp(testing::HeadlessChild& child) : child(child) {}

  testing::HeadlessChild& child;
  int next_id = 1;
  std::vector<std::string> status_texts;  // payloads of the runner-status events, as sent
  std::vector<Json> other_events;

  void take(const std::string& line) {
    if (line.starts_with(kStatusPrefix)) {
      status_texts.push_back(line.substr(kStatusPrefix.size(), line.size() - kStatusPrefix.size() - 1));
    } else {
      Json message = Json::parse(line);
      if (message.contains("event")) other_events.push_back(std::move(message));
    }
  }

  Json invoke(const std::string& channel, Json payload = Json::object()) {
    const int id = next_id++;
    child.send_line(
        Json{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}}.dump());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<std::string> line = child.read_line(5s);
      if (!line) continue;
      if (!line->starts_with(kStatusPrefix)) {
        // An answer is the line with this id, whether it holds "ok" or "error".
        Json answer = Json::parse(*line);
        if (answer.contains("id") && answer["id"] == id) {
          EXPECT_TRUE(answer.contains("ok")) << channel << ": " << line->substr(0, 500);
          return answer.value("ok", Json());
        }
      }
      take(*line);
    }
    ADD_FAILURE() << channel << " got no answer " << payload.dump();
    return Json();
  }

  // Reads output until `done` holds, or the time is up.
  template <class Done>
  bool wait_until(Done done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (auto line = child.read_line(200ms)) take(*line);
    }
    return true;
  }

  // The view as the runner-status channel builds it, written as the program writes JSON.
  std::string whole_view_text() { return invoke("kestrix:runner-status").dump(); }
};

// The model the scheduled runs ask: one short answer, streamed or whole as asked.
void answer_every_run(testing::StubServer& model) {
  model.server().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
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
  model.start();
}

Json update_of(const std::string& definition_id, const std::string& prompt) {
  return Json{{"jobDefinitionId", definition_id}, {"reason", "用户调整"}, {"patch", {{"prompt", prompt}}}};
}

TEST(RunnerStatusTextHeadless, TheStatusEventAfterEveryKindOfChangeIsTheWholeViewByteForByte) {
  testing::StubServer model;
  answer_every_run(model);
  testing::TempHome home;
  seed(home, model.base_url() + "/v1");
  testing::HeadlessChild child(home);
  RawApp app(child);

  // With the runner stopped nothing changes between the event and the read after it, so
  // the last event must be the whole view exactly.
  const auto expect_last_event_is_the_view = [&](const std::string& step) {
    ASSERT_FALSE(app.status_texts.empty()) << step;
    const std::string sent = app.status_texts.back();
    EXPECT_EQ(sent, app.whole_view_text()) << step;
  };
  const auto update = [&](const std::string& definition_id, const std::string& prompt) {
    const std::size_t before = app.status_texts.size();
    const Json answer = app.invoke("kestrix:task-update", update_of(definition_id, prompt));
    ASSERT_EQ(answer.value("success", false), true) << answer;
    ASSERT_GT(app.status_texts.size(), before) << "the update sent no status";
  };

  // The definitions come with the first sync, which a switch of a missing task runs.
  app.invoke("kestrix:runner-set-scheduled-enabled", Json{{"taskId", "no-such-task"}, {"enabled", true}});
  update("jobdef-scheduled-task-a", "第一次修改");
  expect_last_event_is_the_view("update");
  update("jobdef-scheduled-task-a", "第二次修改");
  expect_last_event_is_the_view("the same task again");
  const Json view = Json::parse(app.status_texts.back());
  EXPECT_EQ(view["scheduledTasks"]["task-twin"]["name"], "后来的");
  EXPECT_EQ(view["scheduledTasks"]["task-a"]["prompt"], "第二次修改");
  EXPECT_EQ(view.size(), 21u);

  const Json added = app.invoke("kestrix:runner-add-scheduled", Json{{"name", "新加的"},
                                                                      {"prompt", "新任务"},
                                                                      {"mode", "interval"},
                                                                      {"intervalMinutes", 600}});
  const std::string added_id = added["task"]["id"];
  update("jobdef-scheduled-task-a", "加了一个之后");
  expect_last_event_is_the_view("add");
  EXPECT_TRUE(Json::parse(app.status_texts.back())["scheduledTasks"].contains(added_id));
  update("jobdef-scheduled-" + added_id, "改新加的");
  expect_last_event_is_the_view("update of the added task");

  app.invoke("kestrix:runner-remove-scheduled", Json{{"taskId", "task-b"}});
  update("jobdef-scheduled-task-a", "删了一个之后");
  expect_last_event_is_the_view("remove");
  EXPECT_FALSE(Json::parse(app.status_texts.back())["scheduledTasks"].contains("task-b"));

  const Json cancelled = app.invoke("kestrix:task-cancel",
                                    Json{{"jobDefinitionId", "jobdef-long-cycle-long-2"}, {"reason", "不要了"}});
  ASSERT_EQ(cancelled.value("success", false), true) << cancelled;
  expect_last_event_is_the_view("cancel");

  // The runner on: its first tick queues the due task and the run finishes. The tick
  // stamps keep moving while it runs, so the task maps and the text's form are compared.
  const std::size_t before_start = app.status_texts.size();
  app.invoke("kestrix:runner-start");
  const auto finished = [&] {
    for (const Json& event : app.other_events) {
      if (event.value("event", "") == "kestrix:task-event") return true;
    }
    return false;
  };
  ASSERT_TRUE(app.wait_until(finished)) << "the due task never finished";
  // The status the finished run sends comes after its task event.
  const std::size_t at_finish = app.status_texts.size();
  ASSERT_TRUE(app.wait_until([&] { return app.status_texts.size() > at_finish; }, 30s));
  const Json now = app.invoke("kestrix:runner-status");
  for (std::size_t i = before_start; i < app.status_texts.size(); ++i) {
    const Json sent = Json::parse(app.status_texts[i]);
    EXPECT_EQ(app.status_texts[i], sent.dump()) << "event " << i << " is not written as the program writes JSON";
    EXPECT_EQ(sent.size(), 21u);
  }
  const Json last = Json::parse(app.status_texts.back());
  EXPECT_EQ(last["scheduledTasks"], now["scheduledTasks"]) << "after the run";
  EXPECT_EQ(last["longCycleTasks"], now["longCycleTasks"]) << "after the run";
  EXPECT_TRUE(last["scheduledTasks"]["task-due"].contains("lastRunAt")) << last["scheduledTasks"]["task-due"];

  app.invoke("kestrix:runner-stop");
  update("jobdef-scheduled-task-a", "跑完之后");
  expect_last_event_is_the_view("after the run");
  EXPECT_EQ(child.finish(30s), 0);
}

// Between two updates the store is changed by other paths, none of which sends the
// event from the kept text: another channel switching a task off, the runner's settings
// changed, two updates of different tasks in a row, the Kestrix state reloaded from the
// workspace's files, and the scheduler queueing and running a due task. The next
// update's event must show each change, byte for byte.
TEST(RunnerStatusTextHeadless, AChangeByAnotherPathBetweenTwoUpdatesShowsInTheNextEvent) {
  testing::StubServer model;
  answer_every_run(model);
  testing::TempHome home;
  seed(home, model.base_url() + "/v1");
  // The default workspace of this home.
  const fs::path workspace = home.home() / ".vantor";
  testing::HeadlessChild child(home);
  RawApp app(child);

  const auto update = [&](const std::string& task_id, const std::string& prompt) {
    const std::size_t before = app.status_texts.size();
    const Json answer = app.invoke("kestrix:task-update", update_of("jobdef-scheduled-" + task_id, prompt));
    ASSERT_EQ(answer.value("success", false), true) << answer;
    ASSERT_GT(app.status_texts.size(), before) << "the update sent no status";
  };
  // The update's own event, then the whole view read afresh.
  const auto last_event = [&] { return app.status_texts.empty() ? std::string() : app.status_texts.back(); };

  app.invoke("kestrix:runner-set-scheduled-enabled", Json{{"taskId", "no-such-task"}, {"enabled", true}});
  update("task-a", "第一次修改");
  EXPECT_EQ(last_event(), app.whole_view_text()) << "first update";

  app.invoke("kestrix:runner-set-scheduled-enabled", Json{{"taskId", "task-b"}, {"enabled", false}});
  update("task-a", "另一个任务关掉之后");
  EXPECT_EQ(last_event(), app.whole_view_text()) << "another task switched off";
  EXPECT_EQ(Json::parse(last_event())["scheduledTasks"]["task-b"]["enabled"], false);

  const Json config = app.invoke("kestrix:runner-set-config", Json{{"intervalMinutes", 45}});
  ASSERT_FALSE(config.is_null());
  update("task-a", "设置改了之后");
  EXPECT_EQ(last_event(), app.whole_view_text()) << "runner settings";
  EXPECT_EQ(Json::parse(last_event())["intervalMinutes"], 45);

  update("task-b", "改 B");
  update("task-a", "紧接着改 A");
  EXPECT_EQ(last_event(), app.whole_view_text()) << "two tasks updated in a row";
  EXPECT_EQ(Json::parse(last_event())["scheduledTasks"]["task-b"]["prompt"], "改 B");

  // The workspace's runner file holds the same tasks, in the same order, with other
  // names; the work list loads it into the store (no work items are there yet). The file
  // keeps its tasks by id, so the twins go first.
  app.invoke("kestrix:runner-remove-scheduled", Json{{"taskId", "task-twin"}});
  update("task-a", "双胞胎删了之后");
  EXPECT_EQ(last_event(), app.whole_view_text()) << "twins removed";
  const std::string far = "4102444800000";
  const Json file_tasks{{"task-a", scheduled("task-a", "文件里的 A", far)},
                        {"task-b", scheduled("task-b", "文件里的 B", far)},
                        {"task-due", scheduled("task-due", "文件里到点的", std::to_string(now_millis() - 60'000))}};
  fs::create_directories(workspace / "kestrix");
  std::ofstream(workspace / "kestrix" / "background-runner.json")
      << Json{{"intervalMinutes", 30}, {"scheduledTasks", file_tasks}, {"longCycleTasks", Json::object()}}.dump();
  app.invoke("work:list");
  update("task-a", "重新读入之后");
  EXPECT_EQ(last_event(), app.whole_view_text()) << "the state read again from the files";
  const Json reloaded = Json::parse(last_event());
  EXPECT_EQ(reloaded["scheduledTasks"]["task-b"]["name"], "文件里的 B") << "the reload did not happen";
  EXPECT_EQ(reloaded["intervalMinutes"], 30);
  EXPECT_TRUE(reloaded["longCycleTasks"].empty());

  // The scheduler queues the due task and the run finishes; then the runner stops.
  app.invoke("kestrix:runner-start");
  const auto finished = [&] {
    for (const Json& event : app.other_events) {
      if (event.value("event", "") == "kestrix:task-event") return true;
    }
    return false;
  };
  ASSERT_TRUE(app.wait_until(finished)) << "the due task never finished";
  const std::size_t at_finish = app.status_texts.size();
  ASSERT_TRUE(app.wait_until([&] { return app.status_texts.size() > at_finish; }, 30s));
  app.invoke("kestrix:runner-stop");
  update("task-a", "调度跑过之后");
  EXPECT_EQ(last_event(), app.whole_view_text()) << "after a scheduler pass and a run";
  EXPECT_TRUE(Json::parse(last_event())["scheduledTasks"]["task-due"].contains("lastRunAt"));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace runner_status_text_headless_test
}  // namespace vantor::scheduler
