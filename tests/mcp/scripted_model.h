/*
 * Plays the chat model for a test: its handler picks the next scripted tool call from the
 * conversation in a request that offers tools, and records what that request held. A test
 * registers scripts under keys, seeds a home with the model's endpoint before starting the child
 * on it, and sends a key as the chat message through run_turn. The child's requests then move the
 * script forward until its calls are used up and plain text ends the turn. Server threads and the
 * test thread share the maps, so a mutex guards them.
 */
#pragma once

// A loopback model for the MCP tests that drive a chat turn through `vantor --headless`,
// and the few steps such a test takes: a home that uses it, a channel call, a turn.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/json.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::mcp::test_support {

struct Call {
  std::string name;
  Json arguments;
};

// An OpenAI-compatible model. A user message holding a script's key is answered with
// that script's calls, one per round, then with plain text. It keeps the tool results it
// was sent and the tool names each request offered.
class ScriptedModel {
 public:
  ScriptedModel() {
    // The pattern matches a POST to any path, so the handler does not depend on what is appended
    // to the endpoint.
    server_.server().Post(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      std::optional<Call> next;
      std::string id;
      if (body.contains("tools")) {  // requests without tools are the program's own asks
        // The lock ends with this block. next and id are copies, so the answer below is built
        // without holding it.
        std::lock_guard lock(mutex_);
        std::string key;
        std::vector<std::string> results;
        for (const Json& message : body.value("messages", Json::array())) {
          const std::string role = message.value("role", "");
          const Json content = message.value("content", Json());
          const std::string text = content.is_string() ? content.get<std::string>() : content.dump();
          if (role == "tool") results.push_back(text);
          if (role != "user") continue;
          // A later user message with a key replaces an earlier one and drops the tool results
          // gathered so far, so in a long session only the current turn's results count. If one
          // message holds several keys, the last in map order wins: with keys "a" and "ab", the
          // text "ab" picks "ab".
          for (const auto& [name, calls] : scripts_) {
            if (text.find(name) != std::string::npos) {
              key = name;
              results.clear();
            }
          }
        }
        std::vector<std::string> offered;
        for (const Json& tool : body["tools"]) offered.push_back(tool["function"].value("name", ""));
        if (!key.empty()) {
          // The results are gathered afresh from the whole request, so they replace the stored
          // list instead of adding to it. offered_ likewise keeps the names from the latest
          // request only.
          results_[key] = results;
          offered_[key] = offered;
        }
        const auto script = scripts_.find(key);
        // The number of results is the index of the next call. With two calls, no result gives
        // call 0 and an id ending in "-0", one result gives call 1 and "-1", and two results
        // finish the script.
        if (script != scripts_.end() && results.size() < script->second.size()) {
          next = script->second[results.size()];
          id = key + "-" + std::to_string(results.size());
        } else if (!key.empty()) {
          finished_[key] = true;
        }
      }
      std::vector<std::string> events;
      if (next) {
        // The arguments travel as a string of JSON inside the event, hence their own dump().
        events.push_back(Json{{"choices",
                               {{{"delta",
                                  {{"role", "assistant"},
                                   {"tool_calls",
                                    {{{"index", 0}, {"id", id}, {"type", "function"},
                                      {"function", {{"name", next->name}, {"arguments", next->arguments.dump()}}}}}}}},
                                 {"finish_reason", nullptr}}}}}
                             .dump());
        events.push_back(Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}.dump());
      } else {
        events.push_back(
            Json{{"choices", {{{"delta", {{"role", "assistant"}, {"content", "好的。"}}}, {"finish_reason", "stop"}}}}}
                .dump());
      }
      events.push_back("[DONE]");
      if (body.value("stream", false) == true) {
        response.set_content(testing::sse_events(events), "text/event-stream");
        return;
      }
      Json message = {{"role", "assistant"}, {"content", next ? Json(nullptr) : Json("好的。")}};
      if (next) {
        message["tool_calls"] = Json::array({Json{{"id", id},
                                                  {"type", "function"},
                                                  {"function", {{"name", next->name}, {"arguments", next->arguments.dump()}}}}});
      }
      response.set_content(
          Json{{"choices", {{{"message", message}, {"finish_reason", next ? "tool_calls" : "stop"}}}}}.dump(),
          "application/json");
    });
    server_.start();
  }

  std::string endpoint() const { return server_.base_url() + "/v1"; }
  void script(const std::string& key, std::vector<Call> calls) {
    std::lock_guard lock(mutex_);
    scripts_[key] = std::move(calls);
  }
  // A key not seen yet reads as false. Nothing sets the flag back, so a turn needs a key that no
  // earlier turn on this model has used, or it looks finished from the start.
  bool done(const std::string& key) {
    std::lock_guard lock(mutex_);
    return finished_[key];
  }
  std::vector<std::string> results(const std::string& key) {
    std::lock_guard lock(mutex_);
    return results_[key];
  }
  std::vector<std::string> offered(const std::string& key) {
    std::lock_guard lock(mutex_);
    return offered_[key];
  }

 private:
  testing::StubServer server_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Call>> scripts_;
  std::map<std::string, std::vector<std::string>> results_;
  std::map<std::string, std::vector<std::string>> offered_;
  std::map<std::string, bool> finished_;
};

// Stores the settings as the saved state and, converted, as the model configuration. Both file
// streams are temporaries that close at the end of their statement, so the files are complete on
// return.
inline void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  const std::filesystem::path workspace = home.root() / "ws";
  std::filesystem::create_directories(workspace);
  Json settings{{"api_endpoint", endpoint},   {"api_key", "sk-test"},
                {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"},
                {"workspace_dir", workspace.string()}};
  const std::filesystem::path folder = home.config() / "Vantor";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// Returns the "ok" part of the answer. Without one the test is marked as failed but goes on with a
// null value.
inline Json invoke(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                              std::chrono::seconds(60));
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

// Sends the message and waits (generously) for the model's final answer and the turn's end.
inline std::vector<std::string> run_turn(testing::HeadlessChild& child, ScriptedModel& model, int id,
                                  const std::string& session_id, const std::string& key) {
  child.request(id, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session_id}, {"message", key}}}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    auto message = child.read_message(std::chrono::milliseconds(300));
    // The model's last answer alone is not enough: the turn ends once a message mentions
    // "runtime:done" or 300 ms pass without a message. A "runtime:done" read before the script has
    // finished is ignored.
    if (model.done(key) && (!message || message->dump().find("runtime:done") != std::string::npos)) ended = true;
  }
  EXPECT_TRUE(model.done(key)) << "the turn of " << key << " did not finish; " << child.stderr_tail();
  return model.results(key);
}

}  // namespace vantor::mcp::test_support
