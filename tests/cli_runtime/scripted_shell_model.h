// Shared by the headless tests that drive the model's shell tool: a loopback
// OpenAI-compatible model that asks for scripted shell calls, and the home it is set in.
#pragma once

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
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path workspace_folder(const testing::TempHome& home) { return home.home() / ".vantor"; }

// A home whose workspace is ~/.vantor and whose model is the stub at `endpoint`, with
// `extra_settings` in the store's settings.
inline void seed_home(const testing::TempHome& home, const std::string& endpoint,
                      const Json& extra_settings = Json::object()) {
  fs::create_directories(workspace_folder(home));
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  for (const auto& [key, value] : extra_settings.items()) settings[key] = value;
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

inline std::string read_text(const fs::path& path) {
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
  // Each step is the shell call's arguments: a text is {"command": text}.
  std::vector<std::vector<Json>> turns;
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
                      {"function", {{"name", "shell"}, {"arguments", arguments(turns[turn][step]).dump()}}}};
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

  static Json arguments(const Json& step) { return step.is_string() ? Json{{"command", step}} : step; }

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

inline void run_turn(testing::HeadlessChild& child, ScriptedShellModel& model, int id, const std::string& text,
                     std::chrono::seconds limit = 120s, const std::string& session_id = "agent-session") {
  const int before = model.finished();
  child.request(id, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session_id}, {"message", text}}}});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (model.finished() == before && std::chrono::steady_clock::now() < deadline) {
    (void)child.read_message(300ms);
  }
  ASSERT_GT(model.finished(), before) << "the turn did not finish";
  while (child.read_message(500ms)) {
  }
}

}  // namespace vantor::cli_runtime
