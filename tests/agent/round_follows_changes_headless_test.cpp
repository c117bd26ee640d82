// Each chat round is sent as things are at that moment, in the same running program: a
// source's model or key or a route changed in the settings counts from the very next
// round, and so does a change of the session's tools, which the system prompt lists
// beside the tool list sent with it. A setting or a tool choice changed back to an
// earlier one counts too.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An OpenAI-compatible model that streams one short answer and keeps the body and the
// key of every request.
struct RecordingModel {
  struct Seen {
    Json body;
    std::string authorization;
  };
  testing::StubServer server;
  std::mutex mutex;
  std::vector<Seen> seen;

  RecordingModel() {
    server.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        seen.push_back({Json::parse(request.body, nullptr, false), request.get_header_value("Authorization")});
      }
      response.set_content(testing::openai_answer_events("好的。"), "text/event-stream");
    });
    server.start();
  }
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

Json sources(const RecordingModel& model, const std::string& model_name, const std::string& key) {
  return Json::array({Json{{"id", "src-1"},
                           {"name", "Mine"},
                           {"baseURL", model.server.base_url() + "/v1"},
                           {"apiKey", key},
                           {"model", model_name},
                           {"protocol", "openai"}}});
}

// A program started in a home whose settings name `model` as its one source, with one
// chat session, sending plain rounds in it.
class Program {
 public:
  explicit Program(const RecordingModel& model) {
    const Json settings{{"ai_model_defaults_initialized_at", "1"},
                        {"default_ai_source_id", "src-1"},
                        {"ai_sources_json", sources(model, "model-a", "sk-a").dump()}};
    fs::create_directories(home_.home() / ".vantor");
    testing::write_model_home(home_, Json{{"activeSpaceId", "default"},
                                          {"settings", settings},
                                          {"assistantState", {{"enabled", false}, {"autoStart", false}}}});
    child_.emplace(home_);
    testing::await_signed_out_start(*child_);
    const Json created = invoke("chat:create-session", "每轮");
    if (!created.contains("ok")) throw std::runtime_error(created.dump());
    session_ = created["ok"]["id"];
  }

  Json invoke(const std::string& channel, const Json& payload) {
    return child_->request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  }

  // Sends one round (with `task_hints` unless null) and waits for its "runtime:done".
  void round(const Json& task_hints = nullptr) {
    Json payload{{"sessionId", session_}, {"message", "你好"}};
    if (!task_hints.is_null()) payload["taskHints"] = task_hints;
    const Json sent = child_->request(++id_, "ipc_send", Json{{"channel", "chat:send-message"}, {"payload", payload}});
    EXPECT_TRUE(sent.contains("ok")) << sent;
    // This round's "runtime:done": the one after those of the rounds before.
    child_->wait_for_event("runtime:event", [skip = rounds_](const Json& event) mutable {
      return event.value("eventType", "") == "runtime:done" && skip-- == 0;
    });
    ++rounds_;
  }

  std::size_t rounds() const { return rounds_; }
  int finish() { return child_->finish(30s); }

 private:
  testing::TempHome home_;
  std::optional<testing::HeadlessChild> child_;
  std::string session_;
  int id_ = 0;
  std::size_t rounds_ = 0;
};

// The request of the program's latest round, or an empty one when the model did not see
// exactly one request a round.
RecordingModel::Seen latest_request(RecordingModel& model, const Program& program) {
  const auto seen = model.requests();
  return seen.size() == program.rounds() ? seen.back() : RecordingModel::Seen{};
}

TEST(RoundFollowsChangesHeadless, EachRoundIsSentWithTheModelSettingsAsTheyAreThen) {
  RecordingModel model;
  Program program(model);

  struct Step {
    std::string what;
    Json settings;  // saved before the round; null: saves nothing
    std::string model;
    std::string authorization;
  };
  // A plain chat session's turns run in the team mode: the route is set for both.
  const auto routes = [](const std::string& model_name) {
    const Json route{{"sourceId", "src-1"}, {"model", model_name}};
    return Json{{"ai_model_routes_json", Json{{"chat", route}, {"team", route}}.dump()}};
  };
  const std::vector<Step> steps{
      {"as seeded", nullptr, "model-a", "Bearer sk-a"},
      {"unchanged settings, a second round", nullptr, "model-a", "Bearer sk-a"},
      {"the source's model changed", {{"ai_sources_json", sources(model, "model-b", "sk-a").dump()}}, "model-b",
       "Bearer sk-a"},
      {"the source's key changed", {{"ai_sources_json", sources(model, "model-b", "sk-b").dump()}}, "model-b",
       "Bearer sk-b"},
      {"a route naming its own model", routes("route-model"), "route-model", "Bearer sk-b"},
      {"the route's model changed", routes("route-model-2"), "route-model-2", "Bearer sk-b"},
      {"the route as it was before", routes("route-model"), "route-model", "Bearer sk-b"},
      {"the first source back", {{"ai_sources_json", sources(model, "model-a", "sk-a").dump()}}, "route-model",
       "Bearer sk-a"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.settings.is_null()) {
      const Json saved = program.invoke("db:save-settings", step.settings);
      ASSERT_TRUE(saved.contains("ok")) << saved;
    }
    program.round();
    const RecordingModel::Seen seen = latest_request(model, program);
    EXPECT_EQ(seen.body.is_object() ? seen.body.value("model", "") : "", step.model);
    EXPECT_EQ(seen.authorization, step.authorization);
  }
  EXPECT_EQ(program.finish(), 0);
}

// The system prompt's line of the named tool ("- Name | ..."), or "" without one.
std::string tool_line(const std::string& prompt, const std::string& name) {
  const std::string start = "- " + name + " | kind=";
  const std::size_t at = prompt.find(start);
  if (at == std::string::npos) return "";
  return prompt.substr(at, prompt.find('\n', at) - at);
}

TEST(RoundFollowsChangesHeadless, EachRoundsPromptListsTheToolsOfThatRound) {
  RecordingModel model;
  Program program(model);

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
      // A message without hints drops those the one before it left on the session.
      {"no hints after hints", nullptr, "approval [1 actions, 1 mutating: request]; assets [", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    program.round(step.task_hints);
    const Json body = latest_request(model, program).body;
    ASSERT_TRUE(body.is_object());
    const std::string prompt = body["messages"][0].value("content", "");
    const std::string operate = tool_line(prompt, "Operate");
    EXPECT_NE(operate.find("| capabilities=" + step.operate_summary), std::string::npos) << operate;
    EXPECT_EQ(operate.find("| deferred=") != std::string::npos, step.tool_search) << operate;
    EXPECT_EQ(!tool_line(prompt, "tool_search").empty(), step.tool_search) << prompt;
    // The prompt lists the tools the request offers.
    std::vector<std::string> sent;
    for (const Json& tool : body.value("tools", Json::array())) sent.push_back(tool["function"].value("name", ""));
    for (const std::string& name : sent) EXPECT_FALSE(tool_line(prompt, name).empty()) << name;
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "tool_search") != sent.end(), step.tool_search);
  }
  EXPECT_EQ(program.finish(), 0);
}

}  // namespace
}  // namespace vantor::agent
