// The system prompt's tool lines follow the session's tools round by round: a send whose
// task hints narrow the direct actions changes the lines of that very round, a send that
// names other actions changes them again, and a round back on actions seen before lists
// those. The lines always agree with the tool list sent beside them.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An OpenAI-compatible model that streams one short answer and keeps every request body.
struct RecordingModel {
  testing::StubServer server;
  std::mutex mutex;
  std::vector<Json> bodies;

  RecordingModel() {
    server.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        bodies.push_back(Json::parse(request.body, nullptr, false));
      }
      const auto chunk = [](Json delta, Json finish) {
        return "data: " +
               Json{{"id", "c"},
                    {"object", "chat.completion.chunk"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
                   .dump() +
               "\n\n";
      };
      response.set_content(chunk(Json{{"role", "assistant"}, {"content", "好的。"}}, nullptr) +
                               chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                           "text/event-stream");
    });
    server.start();
  }
  std::vector<Json> requests() {
    std::lock_guard lock(mutex);
    return bodies;
  }
};

void seed_home(const testing::TempHome& home, const RecordingModel& model) {
  const Json settings{{"ai_model_defaults_initialized_at", "1"},
                      {"default_ai_source_id", "src-1"},
                      {"ai_sources_json", Json::array({Json{{"id", "src-1"},
                                                            {"name", "Mine"},
                                                            {"baseURL", model.server.base_url() + "/v1"},
                                                            {"apiKey", "sk-mine"},
                                                            {"model", "model-a"},
                                                            {"protocol", "openai"}}})
                                              .dump()}};
  fs::create_directories(home.home() / ".vantor");
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings", settings},
              {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
             .dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// The system prompt's line of the named tool ("- Name | ..."), or "" without one.
std::string tool_line(const std::string& prompt, const std::string& name) {
  const std::string start = "- " + name + " | kind=";
  const std::size_t at = prompt.find(start);
  if (at == std::string::npos) return "";
  return prompt.substr(at, prompt.find('\n', at) - at);
}

std::vector<std::string> sent_tool_names(const Json& body) {
  std::vector<std::string> names;
  for (const Json& tool : body.value("tools", Json::array())) names.push_back(tool["function"].value("name", ""));
  return names;
}

TEST(ToolLinesHeadless, EachRoundsPromptListsTheToolsOfThatRound) {
  RecordingModel model;
  testing::TempHome home;
  seed_home(home, model);
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  const Json created =
      child.request(++id, "ipc_invoke", Json{{"channel", "chat:create-session"}, {"payload", "工具"}}, 30s);
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string session = created["ok"]["id"];
  std::size_t rounds = 0;
  const auto round = [&](const Json& task_hints) {
    Json payload{{"sessionId", session}, {"message", "你好"}};
    if (!task_hints.is_null()) payload["taskHints"] = task_hints;
    const Json sent =
        child.request(++id, "ipc_send", Json{{"channel", "chat:send-message"}, {"payload", payload}});
    EXPECT_TRUE(sent.contains("ok")) << sent;
    // This round's "runtime:done": the one after those of the rounds before.
    child.wait_for_event("runtime:event", [skip = rounds](const Json& event) mutable {
      return event.value("eventType", "") == "runtime:done" && skip-- == 0;
    });
    ++rounds;
    const auto bodies = model.requests();
    return bodies.size() == rounds ? bodies.back() : Json();
  };

  struct Step {
    std::string what;
    Json task_hints;              // sent with the round; null: none
    std::string operate_summary;  // what the Operate line's capabilities begin with
    bool tool_search = false;     // whether the deferred actions are offered for search
  };
  const std::vector<Step> steps{
      {"the default plan", nullptr, "approval [1 actions, 1 mutating: request]; assets [", true},
      {"the default plan again", nullptr, "approval [1 actions, 1 mutating: request]; assets [", true},
      {"one direct action named", {{"allowedOperateActions", {"memory.list"}}}, "memory [1 actions: list]", false},
      {"two direct actions named", {{"allowedOperateActions", {"memory.list", "memory.search"}}},
       "memory [2 actions: list, search]", false},
      {"the one action again", {{"allowedOperateActions", {"memory.list"}}}, "memory [1 actions: list]", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const Json body = round(step.task_hints);
    ASSERT_TRUE(body.is_object());
    const std::string prompt = body["messages"][0].value("content", "");
    const std::string operate = tool_line(prompt, "Operate");
    EXPECT_NE(operate.find("| capabilities=" + step.operate_summary), std::string::npos) << operate;
    EXPECT_EQ(operate.find("| deferred=") != std::string::npos, step.tool_search) << operate;
    EXPECT_EQ(!tool_line(prompt, "tool_search").empty(), step.tool_search) << prompt;
    // The prompt lists exactly the tools the request offers.
    for (const std::string& name : sent_tool_names(body)) EXPECT_FALSE(tool_line(prompt, name).empty()) << name;
    const auto names = sent_tool_names(body);
    EXPECT_EQ(std::find(names.begin(), names.end(), "tool_search") != names.end(), step.tool_search);
  }
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::interactive_runtime
