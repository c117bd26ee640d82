// A scheduled Kestrix run whose command needs the user's approval, in the real program
// with the model played by a loopback stub: nobody watches the run, so the request is
// filed for the user and the model told to ask again later, the run ends, and the task
// queued behind it runs at its time instead of waiting for someone to find the prompt.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "cli_runtime/bwrap_test_support.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::shell {
namespace kestrix_unattended_approval_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A model that answers a prompt holding `asks_for_command` with a shell call running
// `command` (until a tool result is in its messages), and every other prompt with text.
struct CommandModel {
  testing::StubServer server;
  std::string asks_for_command;
  std::string command;
  std::mutex mutex;
  int calls = 0;
  std::string last_tool_result;

  CommandModel(std::string trigger, std::string shell_command)
      : asks_for_command(std::move(trigger)), command(std::move(shell_command)) {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        ++calls;
      }
      const Json body = parse_json(request.body).value_or(Json::object());
      bool asked = false;
      bool answered = false;
      for (const Json& message : body.value("messages", Json::array())) {
        if (message.value("role", "") == "tool") {
          answered = true;
          std::lock_guard lock(mutex);
          last_tool_result = message.dump();
        }
        if (message.value("role", "") == "user" && message.dump().find(asks_for_command) != std::string::npos) asked = true;
      }
      Json delta{{"role", "assistant"}, {"content", "稿件已写好"}};
      std::string finish = "stop";
      if (asked && !answered && body.contains("tools")) {
        finish = "tool_calls";
        delta = Json{{"role", "assistant"},
                     {"content", nullptr},
                     {"tool_calls", Json::array({Json{{"index", 0},
                                                      {"id", "call-1"},
                                                      {"type", "function"},
                                                      {"function", {{"name", "shell"},
                                                                    {"arguments", Json{{"command", command}}.dump()}}}}})}};
      }
      const auto chunk = [](Json d, Json reason) {
        return "data: " +
               Json{{"choices", Json::array({Json{{"index", 0}, {"delta", std::move(d)}, {"finish_reason", reason}}})}}
                   .dump() +
               "\n\n";
      };
      if (body.value("stream", false) == true) {
        response.set_content(chunk(delta, nullptr) + chunk(Json::object(), finish) + "data: [DONE]\n\n",
                             "text/event-stream");
      } else {
        if (delta.contains("tool_calls")) delta["tool_calls"][0].erase("index");
        response.set_content(Json{{"choices", Json::array({Json{{"message", delta}, {"finish_reason", finish}}})}}.dump(),
                             "application/json");
      }
    });
    server.start();
  }
};

void seed_model(const testing::TempHome& home, const std::string& endpoint) {
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  fs::create_directories(home.home() / ".vantor");
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

TEST(KestrixUnattendedApprovalHeadless, ARunWaitingForApprovalDoesNotHoldTheTasksBehindIt) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  testing::TempHome home;
  const fs::path outside = home.root() / "outside" / "made.txt";
  fs::create_directories(outside.parent_path());
  // Writing outside the workspace is held for the user.
  CommandModel model("整理文件", "touch " + outside.string());
  seed_model(home, model.server.base_url() + "/v1");
  testing::HeadlessChild child(home);
  int id = 0;
  const auto invoke = [&](const std::string& channel, Json payload = Json::object()) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", std::move(payload)}}, 30s);
  };

  ASSERT_TRUE(invoke("kestrix:runner-start", Json{{"heartbeatEnabled", false}}).contains("ok"));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::map<std::string, std::string> name_of;  // task id to the test's name for it
  for (const auto& [name, prompt, after] : {std::tuple{"command", "整理文件", 1000}, std::tuple{"post", "写一条小红书笔记", 4000}}) {
    const Json added = invoke("kestrix:runner-add-scheduled", Json{{"name", name},
                                                                   {"prompt", prompt},
                                                                   {"mode", "once"},
                                                                   {"runAt", std::to_string(now + after)}});
    ASSERT_TRUE(added.contains("ok")) << added;
    name_of[added["ok"]["task"]["id"].get<std::string>()] = name;
  }

  // Both runs end on their own, the one that asked for approval too.
  std::map<std::string, std::string> status;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    status.clear();
    const Json executions = invoke("kestrix:runner-list-job-executions");
    for (const Json& execution : executions.value("ok", Json::array())) {
      const std::string task = execution.value("inputSnapshot", Json::object()).value("sourceTaskId", "");
      if (name_of.contains(task)) status[name_of[task]] = execution.value("status", "");
    }
    if (status["command"] == "succeeded" && status["post"] == "succeeded") break;
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(status["command"], "succeeded") << "the run that asked for approval never ended";
  EXPECT_EQ(status["post"], "succeeded") << "the task behind it waited";
  // The command did not run; its request stays for the user to answer.
  EXPECT_FALSE(fs::exists(outside));
  bool asked = false;
  for (const Json& docket : invoke("review:dockets:list").value("ok", Json::array())) {
    asked = asked || docket.value("status", "") == "pending";
  }
  EXPECT_TRUE(asked) << "the approval the run asked for is gone: " << invoke("review:dockets:list") << " model calls "
                     << model.calls << " " << model.last_tool_result << child.stderr_tail();
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace kestrix_unattended_approval_headless_test
}  // namespace vantor::shell
