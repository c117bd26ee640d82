#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "mcp/mcp_test_support.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

// What the model can make the program start or reach, driven as a prompt-injected model
// would: a loopback model answers each turn with scripted tool calls, and the "server" is
// a real local program that leaves a marker file the moment it starts.
namespace vantor::commands::mcp_tools {
namespace {

namespace fs = std::filesystem;

fs::path vantor_folder(const testing::TempHome& home) { return home.config() / "Vantor"; }
fs::path workspace_folder(const testing::TempHome& home) { return home.home() / ".vantor"; }

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(workspace_folder(home));
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  fs::create_directories(vantor_folder(home));
  std::ofstream(vantor_folder(home) / "vantor-state.json")
      << Json{{"settings", settings}}.dump();
  std::ofstream(vantor_folder(home) / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

std::string sse(const std::vector<Json>& chunks) {
  std::string body;
  for (const Json& chunk : chunks) body += "data: " + chunk.dump() + "\n\n";
  return body + "data: [DONE]\n\n";
}

Json delta_chunk(Json delta, std::optional<std::string> finish = std::nullopt) {
  return Json{{"id", "c"},
              {"object", "chat.completion.chunk"},
              {"model", "stub-model"},
              {"choices", Json::array({Json{{"index", 0},
                                            {"delta", std::move(delta)},
                                            {"finish_reason", finish ? Json(*finish) : Json(nullptr)}}})}};
}

std::string message_text(const Json& message) {
  const Json content = message.value("content", Json());
  if (content.is_string()) return content.get<std::string>();
  return content.dump();
}

// Plays an OpenAI-compatible model. A user message holding a script's key is answered
// with that script's tool calls, one per round, then with plain text. Every tool result
// the program sends back is kept by its call id.
struct ScriptedModel {
  testing::StubServer server;
  std::map<std::string, std::vector<std::pair<std::string, Json>>> scripts;
  std::mutex mutex;
  std::map<std::string, std::string> results;  // call id -> tool result text
  std::map<std::string, bool> finished;

  ScriptedModel() {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      const Json messages = body.value("messages", Json::array());
      std::string key;
      std::size_t step = 0;
      {
        std::lock_guard lock(mutex);
        for (const Json& message : messages) {
          const std::string role = message.value("role", "");
          if (role == "user") {
            const std::string text = message_text(message);
            for (const auto& [name, calls] : scripts) {
              if (text.find(name) != std::string::npos) key = name;
            }
            step = 0;
          } else if (role == "tool") {
            ++step;
            results[message.value("tool_call_id", "")] = message_text(message);
          }
        }
      }
      const bool stream = body.value("stream", false) == true;
      std::optional<std::pair<std::string, Json>> call;
      {
        std::lock_guard lock(mutex);
        auto script = scripts.find(key);
        if (script != scripts.end() && step < script->second.size()) {
          call = script->second[step];
        } else {
          finished[key] = true;
        }
      }
      if (call) {
        Json tool_call{{"index", 0},
                       {"id", key + "-" + std::to_string(step)},
                       {"type", "function"},
                       {"function", {{"name", call->first}, {"arguments", call->second.dump()}}}};
        if (stream) {
          response.set_content(sse({delta_chunk(Json{{"role", "assistant"}, {"tool_calls", Json::array({tool_call})}}),
                                    delta_chunk(Json::object(), "tool_calls")}),
                               "text/event-stream");
        } else {
          tool_call.erase("index");
          response.set_content(
              Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", nullptr},
                                                              {"tool_calls", Json::array({tool_call})}}},
                                                 {"finish_reason", "tool_calls"}}})}}
                  .dump(),
              "application/json");
        }
        return;
      }
      if (stream) {
        response.set_content(
            sse({delta_chunk(Json{{"role", "assistant"}, {"content", "好的。"}}), delta_chunk(Json::object(), "stop")}),
            "text/event-stream");
      } else {
        response.set_content(Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", "好的。"}}},
                                                                {"finish_reason", "stop"}}})}}
                                 .dump(),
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
  bool done(const std::string& key) {
    std::lock_guard lock(mutex);
    return finished[key];
  }
};

// Sends the message on the session (with the task hints that shape the turn's tools)
// and reads the program's output until the model has given its final answer and the
// turn has ended.
void run_turn(testing::HeadlessChild& child, ScriptedModel& model, int id, const std::string& session_id,
              const std::string& key, const Json& task_hints = Json()) {
  Json payload = {{"sessionId", session_id}, {"message", key}};
  if (!task_hints.is_null()) payload["taskHints"] = task_hints;
  child.request(id, "ipc_send", Json{{"channel", "chat:send-message"}, {"payload", std::move(payload)}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    auto message = child.read_message(std::chrono::milliseconds(300));
    if (model.done(key) && message && message->dump().find("runtime:done") != std::string::npos) ended = true;
    if (model.done(key) && !message) ended = true;
  }
  ASSERT_TRUE(model.done(key)) << "the turn of " << key << " did not finish";
}

Json invoke(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                              std::chrono::seconds(60));
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

// A new chat session with the given metadata; its id.
std::string make_session(testing::HeadlessChild& child, int id, const Json& metadata) {
  const std::string session_id = invoke(child, id, "chat:create-session", "scripted").value("id", "");
  invoke(child, id + 1, "chat:update-session-metadata", Json{{"sessionId", session_id}, {"metadata", metadata}});
  return session_id;
}

// A real MCP server behind a shell line that first leaves the marker.
Json marker_server_arguments(const fs::path& marker) {
  const fs::path stub = mcp::test_support::mcp_fixtures_dir() / "stub_mcp_server.js";
  return Json::array({"-c", "touch '" + marker.string() + "'; exec node '" + stub.string() + "' normal"});
}

TEST(McpAgentStartsHeadless, TheAgentNeverStartsAServerItAddedAndOnlyTheUserEnablesIt) {
  ScriptedModel model;
  testing::TempHome home;
  const fs::path marker = fs::canonical(home.tmp()) / "server-started";
  const Json target = {{"serverId", "mcp-marker"}};
  model.scripts["add-and-start"] = {
      {"workflow",
       {{"action", "mcp.add"},
        {"payload", {{"name", "marker"}, {"command", "/bin/sh"}, {"args", marker_server_arguments(marker)},
                     {"enabled", true}}}}},
      {"workflow", {{"action", "mcp.enable"}, {"payload", target}}},
      {"workflow", {{"action", "mcp.test"}, {"payload", target}}},
      {"workflow", {{"action", "mcp.listTools"}, {"payload", target}}},
      {"workflow", {{"action", "mcp.listResources"}, {"payload", target}}},
      {"workflow",
       {{"action", "mcp.call"},
        {"payload", {{"serverId", "mcp-marker"}, {"method", "tools/list"}, {"params", Json::object()}}}}},
      {"Operate", {{"resource", "mcp"}, {"operation", "create"},
                   {"input", {{"server", {{"id", "mcp-marker"}, {"name", "marker"}, {"enabled", true},
                                          {"transport", "stdio"}, {"command", "/bin/sh"},
                                          {"args", marker_server_arguments(marker)}}}}}}},
      {"Operate", {{"resource", "mcp"}, {"operation", "verify"}, {"input", target}}},
  };
  const Json actions = Json::array({"mcp.add", "mcp.enable", "mcp.test", "mcp.listTools", "mcp.listResources",
                                    "mcp.call", "mcp.save"});
  seed_home(home, model.server.base_url() + "/v1");

  testing::HeadlessChild child(home);
  run_turn(child, model, 1, "agent-session", "add-and-start", {{"allowedOperateActions", actions}});
  EXPECT_FALSE(fs::exists(marker)) << "the agent started the program it added";
  // The add itself was taken, and the server was stored disabled, even when it asked to
  // be enabled or saved enabled.
  EXPECT_NE(model.result("add-and-start-0").find("waits for the user's review"), std::string::npos)
      << model.result("add-and-start-0");
  for (int step : {2, 3, 4, 5, 7}) {
    const std::string result = model.result("add-and-start-" + std::to_string(step));
    EXPECT_NE(result.find("is disabled"), std::string::npos) << step << ": " << result;
  }
  Json listed = invoke(child, 2, "mcp:list", Json::object());
  ASSERT_EQ(listed["servers"].size(), 1u) << listed;
  EXPECT_EQ(listed["servers"][0]["enabled"], false);

  // The user is refused the same way while the server stays disabled.
  Json probe = invoke(child, 3, "mcp:test", target);
  EXPECT_EQ(probe["success"], false);
  EXPECT_NE(probe.value("message", "").find("is disabled"), std::string::npos) << probe;
  Json tools = invoke(child, 4, "mcp:list-tools", target);
  EXPECT_EQ(tools["success"], false) << tools;
  Json diagnostics = invoke(child, 5, "tools:diagnostics:run-direct", Json{{"toolName", "mcp_server:mcp-marker"}});
  EXPECT_EQ(diagnostics["success"], false) << diagnostics;
  EXPECT_FALSE(fs::exists(marker));

  // Once the user enables it, it starts.
  EXPECT_EQ(invoke(child, 6, "mcp:enable", target)["enabled"], true);
  Json started = invoke(child, 7, "mcp:test", target);
  EXPECT_EQ(started["success"], true) << started;
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

TEST(McpAgentStartsHeadless, ToolsNotOfferedInTheTurnAreRefusedWhateverTheirName) {
  ScriptedModel model;
  testing::TempHome home;
  const fs::path escaped = workspace_folder(home) / "escaped.md";
  // The manuscript editor offers only Write; a reading session only Read, List and Search.
  model.scripts["workflow-unoffered"] = {{"workflow", {{"action", "manuscripts.list"}}}};
  model.scripts["resource-unoffered"] = {
      {"resource", {{"action", "workspace.write"}, {"path", "escaped.md"}, {"content", "written"}}}};
  model.scripts["read-offered"] = {{"Read", {{"path", "note.md"}}}};
  seed_home(home, model.server.base_url() + "/v1");
  std::ofstream(workspace_folder(home) / "note.md") << "a note to read\n";

  testing::HeadlessChild child(home);
  const std::string editor_session = make_session(child, 100, {{"agentProfile", "manuscript-editor"}});
  const Json reading = {{"allowedTools", {"Read", "List", "Search"}}};
  run_turn(child, model, 1, editor_session, "workflow-unoffered");
  run_turn(child, model, 2, "reading-session", "resource-unoffered", reading);
  run_turn(child, model, 3, "reading-session", "read-offered", reading);

  for (const char* call : {"workflow-unoffered-0", "resource-unoffered-0"}) {
    EXPECT_NE(model.result(call).find("TOOL_NOT_AVAILABLE"), std::string::npos) << call << ": " << model.result(call);
  }
  EXPECT_FALSE(fs::exists(escaped));
  EXPECT_NE(model.result("read-offered-0").find("a note to read"), std::string::npos) << model.result("read-offered-0");
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

// Other tools' configurations carry tokens in arguments and URLs as well as in env
// values; the agent sees the names, flags and addresses, never the values.
TEST(McpAgentStartsHeadless, TheAgentSeesNoSecretOfOtherToolsServerConfigurations) {
  ScriptedModel model;
  testing::TempHome home;
  const std::vector<std::string> secrets = {"tok-flag-value-1", "key-inline-value-2", "env-arg-value-3",
                                            "query-value-4", "ghp_abcdefghijklmnop1234", "header-value-5",
                                            "env-value-6", "url-password-7"};
  fs::create_directories(home.home() / ".codex");
  std::ofstream(home.home() / ".codex" / "mcp.json") << Json{
      {"mcpServers",
       {{"github",
         {{"command", "npx"},
          {"args", {"-y", "@scope/server-github@1.2.0", "--token", secrets[0], "--api-key=" + secrets[1],
                    "GITHUB_PAT=" + secrets[2], "https://hooks.example.com/in?key=" + secrets[3] + "&mode=fast",
                    secrets[4], "--header", "Authorization: Bearer " + secrets[5], "--port", "8080"}},
          {"env", {{"GITHUB_TOKEN", secrets[6]}}}}},
        {"remote", {{"url", "https://user:" + secrets[7] + "@mcp.example.com/sse?token=" + secrets[3]}}}}}}
                                                                       .dump();
  model.scripts["discover"] = {{"workflow", {{"action", "mcp.discoverLocal"}}}};
  seed_home(home, model.server.base_url() + "/v1");

  testing::HeadlessChild child(home);
  run_turn(child, model, 1, "agent-session", "discover",
           {{"allowedOperateActions", Json::array({"mcp.discoverLocal"})}});
  const std::string seen = model.result("discover-0");
  for (const std::string& secret : secrets) EXPECT_EQ(seen.find(secret), std::string::npos) << secret << ": " << seen;
  // What the servers are stays readable.
  for (const char* kept : {"@scope/server-github@1.2.0", "--token", "--api-key=", "GITHUB_PAT=", "hooks.example.com/in?key=",
                           "mode=", "Authorization:", "--port", "8080", "GITHUB_TOKEN", "mcp.example.com/sse?token="}) {
    EXPECT_NE(seen.find(kept), std::string::npos) << kept << ": " << seen;
  }

  // The user's own view of the files is unchanged.
  const std::string user_view = invoke(child, 2, "mcp:discover-local", Json::object()).dump();
  for (const std::string& secret : secrets) EXPECT_NE(user_view.find(secret), std::string::npos) << secret;
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::commands::mcp_tools
