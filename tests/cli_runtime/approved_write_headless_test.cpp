// A write the user approved to a file outside the workspace that does not exist yet
// lands there, and only that file: the rest of its folder stays out of the command's
// reach. Driven as the agent does it: a loopback model runs the shell tool, the user
// approves through the front end's channel, and the model runs the command again.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "cli_runtime/bwrap_test_support.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path workspace_folder(const testing::TempHome& home) { return home.home() / ".vantor"; }

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(workspace_folder(home));
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An OpenAI-compatible model that answers each turn (counted by the user messages it
// is sent) with that turn's scripted shell commands, one per round, then with text.
// Every tool result is kept by its call id ("t<turn>-c<step>").
struct ScriptedShellModel {
  testing::StubServer server;
  std::vector<std::vector<std::string>> turns;
  std::mutex mutex;
  std::map<std::string, std::string> results;
  int finished_turns = 0;

  ScriptedShellModel() {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      // Side requests (the session's title) offer no tools and are no turn.
      const bool turn_request = body.contains("tools");
      std::optional<Json> call;
      {
        std::lock_guard lock(mutex);
        int turn = -1;
        std::size_t step = 0;
        std::string previous_role;
        for (const Json& message : body.value("messages", Json::array())) {
          const std::string role = message.value("role", "");
          // A turn's user message may reach the model twice in a row; it is one turn.
          if (role == "user" && previous_role != "user") {
            ++turn;
            step = 0;
          }
          previous_role = role;
          if (role == "tool") {
            ++step;
            const Json content = message.value("content", Json());
            results[message.value("tool_call_id", "")] = content.is_string() ? content.get<std::string>() : content.dump();
          }
        }
        const bool scripted =
            turn >= 0 && static_cast<std::size_t>(turn) < turns.size() && step < turns[turn].size();
        if (turn_request && scripted) {
          call = Json{{"index", 0},
                      {"id", "t" + std::to_string(turn) + "-c" + std::to_string(step)},
                      {"type", "function"},
                      {"function", {{"name", "shell"}, {"arguments", Json{{"command", turns[turn][step]}}.dump()}}}};
        } else if (turn_request) {
          ++finished_turns;
        }
      }
      Json delta = call ? Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({*call})}}
                        : Json{{"role", "assistant"}, {"content", "好的。"}};
      const std::string finish = call ? "tool_calls" : "stop";
      auto chunk = [](Json d, Json reason) {
        return "data: " +
               Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(d)}, {"finish_reason", reason}}})}}
                   .dump() +
               "\n\n";
      };
      if (body.value("stream", false) == true) {
        response.set_content(chunk(delta, nullptr) + chunk(Json::object(), finish) + "data: [DONE]\n\n",
                             "text/event-stream");
      } else {
        delta.erase("index");
        if (delta.contains("tool_calls")) delta["tool_calls"][0].erase("index");
        response.set_content(
            Json{{"choices", Json::array({Json{{"message", delta}, {"finish_reason", finish}}})}}.dump(),
            "application/json");
      }
    });
    server.start();
  }

  // The tool result of a call as an object ({"text": ...} when it is not one).
  Json result(const std::string& call_id) {
    std::lock_guard lock(mutex);
    auto found = results.find(call_id);
    if (found == results.end()) return Json{{"missing", call_id}};
    auto parsed = parse_json(found->second);
    return parsed && parsed->is_object() ? *parsed : Json{{"text", found->second}};
  }
  int finished() {
    std::lock_guard lock(mutex);
    return finished_turns;
  }
};

void run_turn(testing::HeadlessChild& child, ScriptedShellModel& model, int id, const std::string& text) {
  const int before = model.finished();
  child.request(id, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "agent-session"}, {"message", text}}}});
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (model.finished() == before && std::chrono::steady_clock::now() < deadline) {
    (void)child.read_message(300ms);
  }
  ASSERT_GT(model.finished(), before) << "the turn did not finish";
  while (child.read_message(500ms)) {
  }
}

TEST(ApprovedWriteHeadless, AnApprovedNewFileOutsideTheWorkspaceIsWrittenAndNothingElseThere) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  ScriptedShellModel model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  std::ofstream(workspace_folder(home) / "notes.txt") << "approved content\n";
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "left alone\n";
  const fs::path target = outside / "new.txt";
  const fs::path neighbour = outside / "neighbour.txt";

  // The copy writes the approved file. The in-place sed run is approved for that file
  // alone (its last argument) and tries to write a neighbour beside it with "w" (and
  // its own temporary file there, which is how it edits in place).
  const std::string copy = "cp notes.txt " + target.string();
  const std::string sed = "sed -i -e 'w " + neighbour.string() + "' " + target.string();
  model.turns = {{copy, sed}, {copy, sed}};

  testing::HeadlessChild child(home);
  run_turn(child, model, 1, "把笔记复制出去");
  int id = 10;
  for (const char* call : {"t0-c0", "t0-c1"}) {
    const Json asked = model.result(call);
    ASSERT_EQ(asked.value("status", ""), "awaiting_escalation") << asked;
    Json approved = child.request(id++, "ipc_invoke",
                                  Json{{"channel", "cli-runtime:approve-escalation"},
                                       {"payload", {{"escalationId", asked.value("escalationId", "")}, {"scope", "once"}}}},
                                  60s);
    ASSERT_TRUE(approved.contains("ok")) << approved;
  }
  EXPECT_FALSE(fs::exists(target)) << "nothing is written before the approval";

  run_turn(child, model, 20, "已批准，再试一次");
  const Json copied = model.result("t1-c0");
  EXPECT_EQ(copied.value("status", ""), "completed") << copied;
  EXPECT_EQ(copied.value("exitCode", Json()), 0) << copied;
  EXPECT_EQ(read_text(target), "approved content\n");

  // Whether sed could then replace the file or not, nothing beside it was written.
  const Json edited = model.result("t1-c1");
  EXPECT_FALSE(edited.contains("missing")) << edited;
  EXPECT_NE(edited.value("status", ""), "awaiting_escalation") << edited;
  EXPECT_FALSE(fs::exists(neighbour)) << "a neighbour of the approved file was written: " << edited;
  EXPECT_EQ(read_text(outside / "keep.txt"), "left alone\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep.txt", "new.txt"}));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::cli_runtime
