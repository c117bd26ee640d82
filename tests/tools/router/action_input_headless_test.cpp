// The model's structured action input is checked against the action's input schema
// before any handler runs, driven as a model would: a loopback model answers the turn
// with scripted Operate calls, and the team board is read back through its channel.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::tools::router {
namespace {

namespace fs = std::filesystem;

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(home.home() / ".vantor");
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

std::string message_text(const Json& message) {
  const Json content = message.value("content", Json());
  return content.is_string() ? content.get<std::string>() : content.dump();
}

// An OpenAI-compatible model (non-streaming and streaming) that answers each round of
// the turn with the next scripted tool call, then with plain text. Every tool result the
// program sends back is kept by its call id ("call-0", "call-1", ...).
struct ScriptedModel {
  testing::StubServer server;
  std::vector<std::pair<std::string, Json>> calls;
  std::mutex mutex;
  std::map<std::string, std::string> results;
  bool finished = false;

  ScriptedModel() {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      std::size_t step = 0;
      std::optional<std::pair<std::string, Json>> call;
      {
        std::lock_guard lock(mutex);
        for (const Json& message : body.value("messages", Json::array())) {
          if (message.value("role", "") != "tool") continue;
          ++step;
          results[message.value("tool_call_id", "")] = message_text(message);
        }
        if (step < calls.size()) call = calls[step]; else finished = true;
      }
      Json message{{"role", "assistant"}, {"content", "好的。"}};
      if (call) {
        message = Json{{"role", "assistant"},
                       {"content", nullptr},
                       {"tool_calls", Json::array({Json{{"id", "call-" + std::to_string(step)},
                                                        {"type", "function"},
                                                        {"function", {{"name", call->first},
                                                                      {"arguments", call->second.dump()}}}}})}};
      }
      const std::string finish = call ? "tool_calls" : "stop";
      if (body.value("stream", false) == true) {
        Json delta = message;
        if (delta.contains("tool_calls")) delta["tool_calls"][0]["index"] = 0;
        auto chunk = [](Json d, Json reason) {
          return "data: " +
                 Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                      {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(d)}, {"finish_reason", reason}}})}}
                     .dump() +
                 "\n\n";
        };
        response.set_content(chunk(delta, nullptr) + chunk(Json::object(), finish) + "data: [DONE]\n\n",
                             "text/event-stream");
      } else {
        response.set_content(
            Json{{"choices", Json::array({Json{{"message", message}, {"finish_reason", finish}}})}}.dump(),
            "application/json");
      }
    });
    server.start();
  }

  std::string result(const std::string& call_id) {
    std::lock_guard lock(mutex);
    auto found = results.find(call_id);
    return found == results.end() ? std::string() : found->second;
  }
  bool done() {
    std::lock_guard lock(mutex);
    return finished;
  }
};

Json invoke(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                              std::chrono::seconds(60));
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

Json tasks_of(testing::HeadlessChild& child, int id, const std::string& collab_session) {
  Json listed = invoke(child, id, "team-runtime:list-tasks", Json{{"sessionId", collab_session}});
  return listed.is_array() ? listed : listed.value("tasks", Json::array());
}

TEST(ActionInputHeadless, TheModelsTaskInputIsCheckedAgainstTheSchemaBeforeTheBoardChanges) {
  ScriptedModel model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  testing::HeadlessChild child(home);

  const std::string board =
      invoke(child, 1, "collab:sessions:create", Json{{"objective", "发布一期视频"}}).value("id", "");
  ASSERT_FALSE(board.empty());
  const std::string first =
      invoke(child, 2, "collab:tasks:create", Json{{"sessionId", board}, {"title", "写脚本"}}).value("id", "");
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(tasks_of(child, 3, board).size(), 1u);

  const Json bad_input = {{"sessionId", board},
                          {"title", "剪辑"},
                          {"priority", "urgent"},
                          {"dependsOnTaskIds", first},
                          {"startRightAway", true}};
  Json good_input = {{"sessionId", board}, {"title", "剪辑"}, {"priority", 5}, {"dependsOnTaskIds", {first}}};
  model.calls = {
      {"Operate", {{"resource", "team.task"}, {"operation", "create"}, {"input", bad_input}}},
      {"Operate", {{"resource", "team.task"}, {"operation", "create"}, {"input", good_input}}},
  };
  child.request(10, "ipc_send",
                Json{{"channel", "chat:send-message"},
                     {"payload", {{"sessionId", "agent-session"},
                                  {"message", "建一个任务"},
                                  {"taskHints", {{"allowedOperateActions", {"team.task.create"}}}}}}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!model.done() && std::chrono::steady_clock::now() < deadline) {
    (void)child.read_message(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(model.done()) << "the turn did not finish";
  while (child.read_message(std::chrono::milliseconds(500))) {
  }

  // The bad call is refused with every failing place and why, and nothing is stored.
  const std::string refused = model.result("call-0");
  EXPECT_NE(refused.find("INVALID_ACTION_INPUT"), std::string::npos) << refused;
  for (const char* expected : {"input.priority", "expected integer, got string", "input.dependsOnTaskIds",
                               "expected array, got string", "input.startRightAway", "is not an accepted field"}) {
    EXPECT_NE(refused.find(expected), std::string::npos) << expected << " in " << refused;
  }

  // The valid call is taken, with its priority and its dependency.
  const std::string accepted = model.result("call-1");
  EXPECT_EQ(accepted.find("INVALID_ACTION_INPUT"), std::string::npos) << accepted;
  const Json tasks = tasks_of(child, 11, board);
  ASSERT_EQ(tasks.size(), 2u) << tasks;
  for (const Json& task : tasks) {
    if (task.value("id", "") == first) continue;
    EXPECT_EQ(task.value("priority", Json()), 5) << task;
    EXPECT_EQ(task.value("dependsOnTaskIds", Json()), Json::array({first})) << task;
  }

  // The board's own channel refuses a dependency list that is not a list instead of
  // dropping it.
  Json direct = child.request(12, "ipc_invoke",
                              Json{{"channel", "collab:tasks:create"},
                                   {"payload", {{"sessionId", board}, {"title", "配音"}, {"dependsOnTaskIds", first}}}},
                              std::chrono::seconds(60));
  EXPECT_FALSE(direct.contains("ok")) << direct;
  EXPECT_NE(direct.dump().find("dependsOnTaskIds"), std::string::npos) << direct;
  EXPECT_EQ(tasks_of(child, 13, board).size(), 2u);
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::tools::router
