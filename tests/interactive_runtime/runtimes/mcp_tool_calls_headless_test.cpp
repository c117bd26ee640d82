// Tool calls of a chat turn on each of the three model protocols, driven through
// `vantor --headless`: a loopback model answers with scripted tool calls, the tools run
// for real (the MCP reference server, the shell), and what the model gets back as each
// call's result is checked.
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
#include "mcp/mcp_test_support.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime::mcp_tool_calls_headless {
namespace {

namespace fs = std::filesystem;

enum class Protocol { openai, gemini, anthropic };

const char* protocol_name(Protocol protocol) {
  switch (protocol) {
    case Protocol::gemini:
      return "gemini";
    case Protocol::anthropic:
      return "anthropic";
    case Protocol::openai:
      break;
  }
  return "openai";
}

fs::path workspace_folder(const testing::TempHome& home) { return home.root() / "ws"; }

// A home whose chat route is `endpoint`; the protocol follows from its path.
void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(workspace_folder(home));
  fs::create_directories(home.home() / ".vantor");
  Json settings{{"api_endpoint", endpoint},           {"api_key", "sk-test"},
                {"model_name", "stub-model"},         {"ai_model_defaults_initialized_at", "1"},
                {"workspace_dir", workspace_folder(home).string()}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

fs::path everything_server() {
  return mcp::test_support::project_root_dir() / ".cache" / "mcp-servers" / "node_modules" / "@modelcontextprotocol" /
         "server-everything" / "dist" / "index.js";
}

// One tool call the model makes: its name and arguments.
struct Call {
  std::string name;
  Json arguments;
  // Sent as the arguments' text instead of `arguments` (OpenAI and Anthropic carry the
  // arguments as text; Gemini's are always a JSON value).
  std::optional<std::string> raw_arguments = std::nullopt;
  std::string arguments_text() const { return raw_arguments ? *raw_arguments : arguments.dump(); }
};

// A message of the conversation the program sent, read the same way on every protocol.
struct SeenMessage {
  bool tool_result = false;
  std::string text;
};

std::string text_of(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (content.is_array()) {
    for (const Json& block : content) {
      if (block.is_object() && block.value("type", "") == "text") text += block.value("text", "");
    }
  }
  return text;
}

std::vector<SeenMessage> seen_messages(Protocol protocol, const Json& body) {
  std::vector<SeenMessage> seen;
  if (protocol == Protocol::gemini) {
    for (const Json& content : body.value("contents", Json::array())) {
      if (content.value("role", "") != "user") continue;
      for (const Json& part : content.value("parts", Json::array())) {
        if (part.contains("functionResponse")) {
          const Json response = part["functionResponse"].value("response", Json::object());
          seen.push_back({true, response.contains("error") ? response["error"].get<std::string>()
                                                           : response.value("result", "")});
        } else if (part.contains("text")) {
          seen.push_back({false, part.value("text", "")});
        }
      }
    }
    return seen;
  }
  for (const Json& message : body.value("messages", Json::array())) {
    const std::string role = message.value("role", "");
    if (protocol == Protocol::openai) {
      if (role == "tool") seen.push_back({true, text_of(message.value("content", Json()))});
      if (role == "user") seen.push_back({false, text_of(message.value("content", Json()))});
      continue;
    }
    if (role != "user") continue;
    const Json content = message.value("content", Json());
    if (content.is_array()) {
      for (const Json& block : content) {
        if (block.value("type", "") == "tool_result") {
          seen.push_back({true, text_of(block.value("content", Json()))});
        } else if (block.value("type", "") == "text") {
          seen.push_back({false, block.value("text", "")});
        }
      }
    } else {
      seen.push_back({false, text_of(content)});
    }
  }
  return seen;
}

// The streamed answer events of one tool call, or of a plain text answer.
std::vector<std::string> call_events(Protocol protocol, const Call& call, const std::string& id) {
  switch (protocol) {
    case Protocol::gemini:
      return {Json{{"candidates",
                    {{{"content", {{"role", "model"},
                                   {"parts", {{{"functionCall", {{"name", call.name}, {"args", call.arguments}}}}}}}},
                      {"finishReason", "STOP"}}}}}
                  .dump()};
    case Protocol::anthropic:
      return {Json{{"type", "message_start"}, {"message", {{"id", "m"}, {"role", "assistant"}}}}.dump(),
              Json{{"type", "content_block_start"},
                   {"index", 0},
                   {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", call.name}, {"input", Json::object()}}}}
                  .dump(),
              Json{{"type", "content_block_delta"},
                   {"index", 0},
                   {"delta", {{"type", "input_json_delta"}, {"partial_json", call.arguments_text()}}}}
                  .dump(),
              Json{{"type", "content_block_stop"}, {"index", 0}}.dump(),
              Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}}.dump(),
              Json{{"type", "message_stop"}}.dump()};
    case Protocol::openai:
      break;
  }
  return {Json{{"choices",
                {{{"delta",
                   {{"role", "assistant"},
                    {"tool_calls",
                     {{{"index", 0}, {"id", id}, {"type", "function"},
                       {"function", {{"name", call.name}, {"arguments", call.arguments_text()}}}}}}}},
                  {"finish_reason", nullptr}}}}}
              .dump(),
          Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}.dump(), "[DONE]"};
}

std::vector<std::string> text_events(Protocol protocol, const std::string& text) {
  switch (protocol) {
    case Protocol::gemini:
      return {Json{{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}},
                                    {"finishReason", "STOP"}}}}}
                  .dump()};
    case Protocol::anthropic:
      return {Json{{"type", "message_start"}, {"message", {{"id", "m"}, {"role", "assistant"}}}}.dump(),
              Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}
                  .dump(),
              Json{{"type", "message_stop"}}.dump()};
    case Protocol::openai:
      break;
  }
  return {Json{{"choices", {{{"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}}}.dump(),
          "[DONE]"};
}

// Plays the model on all three protocols at once. A user message holding a script's
// key is answered with that script's calls, one per round, then with plain text; the
// result of each call is kept under the key and its place in the script.
class ScriptedModel {
 public:
  ScriptedModel() {
    server_.server().Post(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
      const Protocol protocol = request.path.find("streamGenerateContent") != std::string::npos ? Protocol::gemini
                                : request.path.find("/messages") != std::string::npos       ? Protocol::anthropic
                                                                                              : Protocol::openai;
      const Json body = parse_json(request.body).value_or(Json::object());
      std::optional<Call> next;
      std::string id;
      // Requests without tools are the program's own one-shot asks (a session title);
      // they get a plain answer and leave the scripts alone.
      if (body.contains("tools")) {
        std::lock_guard lock(mutex_);
        std::string key;
        std::vector<std::string> results;
        for (const SeenMessage& message : seen_messages(protocol, body)) {
          if (message.tool_result) {
            results.push_back(message.text);
            continue;
          }
          for (const auto& [name, calls] : scripts_) {
            if (message.text.find(name) != std::string::npos) {
              key = name;
              results.clear();
            }
          }
        }
        if (!key.empty()) results_[key] = results;
        const auto script = scripts_.find(key);
        if (script != scripts_.end() && results.size() < script->second.size()) {
          next = script->second[results.size()];
          id = key + "-" + std::to_string(results.size());
        } else {
          finished_[key] = true;
        }
      }
      const bool streamed = protocol != Protocol::openai || body.value("stream", false) == true;
      if (!streamed) {
        Json message = {{"role", "assistant"}, {"content", next ? Json(nullptr) : Json("好的。")}};
        if (next) {
          message["tool_calls"] = Json::array({Json{{"id", id}, {"type", "function"},
                                                    {"function", {{"name", next->name},
                                                                  {"arguments", next->arguments_text()}}}}});
        }
        response.set_content(
            Json{{"choices", {{{"message", message}, {"finish_reason", next ? "tool_calls" : "stop"}}}}}.dump(),
            "application/json");
        return;
      }
      response.set_content(testing::sse_events(next ? call_events(protocol, *next, id) : text_events(protocol, "好的。")),
                           "text/event-stream");
    });
    server_.start();
  }

  std::string base_url() const { return server_.base_url(); }

  void script(const std::string& key, std::vector<Call> calls) {
    std::lock_guard lock(mutex_);
    scripts_[key] = std::move(calls);
  }
  bool done(const std::string& key) {
    std::lock_guard lock(mutex_);
    return finished_[key];
  }
  std::vector<std::string> results(const std::string& key) {
    std::lock_guard lock(mutex_);
    return results_[key];
  }

 private:
  testing::StubServer server_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Call>> scripts_;
  std::map<std::string, std::vector<std::string>> results_;
  std::map<std::string, bool> finished_;
};

// The endpoint of the model on this protocol.
std::string endpoint(const ScriptedModel& model, Protocol protocol) {
  switch (protocol) {
    case Protocol::gemini:
      return model.base_url() + "/gemini";
    case Protocol::anthropic:
      return model.base_url() + "/anthropic";
    case Protocol::openai:
      break;
  }
  return model.base_url() + "/v1";
}

// The object inside an event that holds a tool call's id and name.
const Json* tool_call_payload(const Json& value) {
  if (value.is_object() && value.contains("callId") && value.contains("name")) return &value;
  if (!value.is_object() && !value.is_array()) return nullptr;
  for (const Json& member : value) {
    if (const Json* found = tool_call_payload(member)) return found;
  }
  return nullptr;
}

// What one turn gave the model, and the tool names the front end was shown.
struct Turn {
  std::vector<std::string> results;  // one per call of the script
  std::vector<std::string> shown_names;
};

// Sends the message and waits until the model has given its final answer and the turn
// has ended.
Turn run_turn(testing::HeadlessChild& child, ScriptedModel& model, int id, const std::string& session_id,
              const std::string& key) {
  const std::size_t earlier = child.events().size();
  child.request(id, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session_id}, {"message", key}}}});
  Turn turn;
  std::vector<Json> seen(child.events().begin() + static_cast<std::ptrdiff_t>(earlier), child.events().end());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    auto message = child.read_message(std::chrono::milliseconds(300));
    const std::string text = message ? message->dump() : std::string();
    if (message) seen.push_back(*message);
    if (model.done(key) && message && text.find("runtime:done") != std::string::npos) ended = true;
    if (model.done(key) && !message) ended = true;
  }
  EXPECT_TRUE(model.done(key)) << "the turn of " << key << " did not finish";
  for (const Json& event : seen) {
    if (event.dump().find("runtime:tool-start") == std::string::npos) continue;
    if (const Json* payload = tool_call_payload(event)) turn.shown_names.push_back(payload->value("name", ""));
  }
  turn.results = model.results(key);
  return turn;
}

Json invoke(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                              std::chrono::seconds(60));
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

// A result the model got, read as JSON; a text that is not JSON fails the test.
Json parsed(const std::string& text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.has_value()) << "not valid JSON (" << text.size() << " bytes): " << text.substr(0, 400) << " … "
                                 << (text.size() > 400 ? text.substr(text.size() - 400) : std::string());
  return value.value_or(Json::object());
}

// The refusal's code and the tool it names, which must not depend on the protocol.
Json refusal_of(const std::string& text) {
  const Json value = parse_json(text).value_or(Json::object());
  const Json error = value.value("error", Json::object());
  return Json{{"ok", value.value("ok", Json())},
              {"tool", value.value("tool", Json())},
              {"code", error.value("code", Json())},
              {"message", error.value("message", Json())}};
}

constexpr Protocol kProtocols[] = {Protocol::openai, Protocol::gemini, Protocol::anthropic};

TEST(McpToolCallsHeadless, TheModelCallsMcpToolsByTheirOfferedNamesOnEveryProtocolAndBadCallsAreRefusedAlike) {
  ASSERT_TRUE(fs::exists(everything_server()))
      << "The MCP reference server is not installed at " << everything_server().string()
      << "; run scripts/setup to install it.";
  ScriptedModel model;
  // The long message ends with a marker the cut must lose, after a head it must keep.
  const std::string long_message = "HEAD-" + std::string(30000, 'a') + "-TAIL";
  std::map<std::string, std::vector<Json>> refusals;
  for (Protocol protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    const std::string echo_key = std::string("mcp-echo-") + protocol_name(protocol);
    const std::string bad_key = std::string("bad-calls-") + protocol_name(protocol);
    model.script(echo_key, {{"mcp__everything__echo", {{"message", "hello from the model"}}},
                            {"mcp__everything__echo", {{"message", long_message}}}});
    model.script(bad_key, {{"Operate", Json::object()}, {"no_such_tool", Json::object()}});
    testing::TempHome home;
    seed_home(home, endpoint(model, protocol));
    testing::HeadlessChild child(home);
    Json added = invoke(child, 1, "mcp:add", Json{{"name", "everything"},
                                                   {"command", "node"},
                                                   {"args", {everything_server().string(), "stdio"}},
                                                   {"startupTimeoutMs", 30000}});
    ASSERT_EQ(added["server"]["id"], "mcp-everything") << added;

    // The server has more tools than are offered at once; the session names the one it
    // wants offered directly.
    const std::string session_id = invoke(child, 2, "chat:create-session", "mcp").value("id", "");
    invoke(child, 3, "chat:update-session-metadata",
           Json{{"sessionId", session_id}, {"metadata", {{"directMcpTools", {"mcp__everything__echo"}}}}});
    const Turn echo_turn = run_turn(child, model, 4, session_id, echo_key);
    const std::vector<std::string>& echoed = echo_turn.results;
    ASSERT_EQ(echoed.size(), 2u);
    EXPECT_EQ(Json(echo_turn.shown_names), Json({"mcp__everything__echo", "mcp__everything__echo"}));
    EXPECT_NE(echoed[0].find("Echo: hello from the model"), std::string::npos) << echoed[0];
    // The large answer reaches the model as JSON it can read, the answer's own text
    // first, cut inside the text and saying so.
    const std::string& large = echoed[1];
    const Json large_value = parsed(large);
    const std::size_t head = large.find("Echo: HEAD-");
    EXPECT_NE(head, std::string::npos) << large.substr(0, 600);
    EXPECT_EQ(large.find("-TAIL"), std::string::npos);
    EXPECT_LT(head, large.find("capabilities")) << large.substr(0, 600);
    EXPECT_NE(large.find("truncated"), std::string::npos) << large.substr(0, 600);
    EXPECT_LE(large.size(), 9000u);
    EXPECT_EQ(large_value.value("ok", Json()), true) << large.substr(0, 600);

    const std::vector<std::string> refused = run_turn(child, model, 5, "s-bad", bad_key).results;
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refusal_of(refused[0])["code"], "MISSING_OPERATE_FIELDS") << refused[0];
    EXPECT_EQ(refusal_of(refused[1])["code"], "TOOL_NOT_AVAILABLE") << refused[1];
    EXPECT_EQ(refusal_of(refused[1])["tool"], "no_such_tool") << refused[1];
    for (const std::string& text : refused) refusals[protocol_name(protocol)].push_back(refusal_of(text));
    EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
  }
  EXPECT_EQ(Json(refusals["gemini"]), Json(refusals["openai"]));
  EXPECT_EQ(Json(refusals["anthropic"]), Json(refusals["openai"]));
}

// The same call through a server on the SSE transport, whose answers come on its event
// stream.
TEST(McpToolCallsHeadless, TheModelCallsAToolOfAnSseServerOnEveryProtocol) {
  ASSERT_TRUE(fs::exists(everything_server()))
      << "The MCP reference server is not installed at " << everything_server().string()
      << "; run scripts/setup to install it.";
  auto server = mcp::test_support::start_sse_reference_server();
  ASSERT_TRUE(server) << server.error();
  const int port = server->port;
  ScriptedModel model;
  for (Protocol protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    const std::string key = std::string("sse-echo-") + protocol_name(protocol);
    model.script(key, {{"mcp__everything__echo", {{"message", "over the event stream"}}}});
    testing::TempHome home;
    seed_home(home, endpoint(model, protocol));
    testing::HeadlessChild child(home);
    Json added = invoke(child, 1, "mcp:add", Json{{"name", "everything"},
                                                   {"transport", "sse"},
                                                   {"url", "http://127.0.0.1:" + std::to_string(port) + "/sse"}});
    ASSERT_EQ(added["server"]["id"], "mcp-everything") << added;
    const std::string session_id = invoke(child, 2, "chat:create-session", "mcp").value("id", "");
    invoke(child, 3, "chat:update-session-metadata",
           Json{{"sessionId", session_id}, {"metadata", {{"directMcpTools", {"mcp__everything__echo"}}}}});
    const Turn turn = run_turn(child, model, 4, session_id, key);
    ASSERT_EQ(turn.results.size(), 1u);
    EXPECT_NE(turn.results[0].find("Echo: over the event stream"), std::string::npos) << turn.results[0];
    EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
  }
}

TEST(McpToolCallsHeadless, AShellResultOfAHundredThousandCharactersReachesTheModelAsValidJson) {
  ScriptedModel model;
  for (Protocol protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    const std::string key = std::string("big-shell-") + protocol_name(protocol);
    model.script(key, {{"shell", {{"command", "cat big.txt"}, {"maxChars", 100000}}}});
    testing::TempHome home;
    seed_home(home, endpoint(model, protocol));
    std::ofstream(workspace_folder(home) / "big.txt") << "FIRST-LINE\n" << std::string(120000, 'z') << "\nLAST-LINE\n";
    testing::HeadlessChild child(home);
    const std::vector<std::string> results = run_turn(child, model, 1, "s-shell", key).results;
    ASSERT_EQ(results.size(), 1u);
    const Json value = parsed(results[0]);
    EXPECT_EQ(value.value("ok", Json()), true) << results[0].substr(0, 600);
    EXPECT_NE(results[0].find("zzzz"), std::string::npos) << results[0].substr(0, 600);
    EXPECT_NE(results[0].find("truncated"), std::string::npos) << results[0].substr(0, 600);
    EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
  }
}

// Arguments the model sent that are not valid JSON never run the tool as a call without
// arguments: the model is told so, with the text it sent, and its next call runs.
TEST(McpToolCallsHeadless, ArgumentsThatAreNotJsonDoNotRunTheToolAndTheModelIsToldWhy) {
  ScriptedModel model;
  const std::string cut = R"({"command": "echo ran > ran.txt", "maxChars": 100)";
  for (Protocol protocol : {Protocol::openai, Protocol::anthropic}) {
    SCOPED_TRACE(protocol_name(protocol));
    const std::string key = std::string("cut-arguments-") + protocol_name(protocol);
    model.script(key, {{"shell", Json::object(), cut}, {"shell", {{"command", "echo fine"}}}});
    testing::TempHome home;
    seed_home(home, endpoint(model, protocol));
    testing::HeadlessChild child(home);
    const Turn turn = run_turn(child, model, 1, "s-cut", key);
    ASSERT_EQ(turn.results.size(), 2u);
    EXPECT_NE(turn.results[0].find("not valid JSON"), std::string::npos) << turn.results[0];
    EXPECT_NE(turn.results[0].find("echo ran > ran.txt"), std::string::npos) << turn.results[0];
    EXPECT_EQ(turn.results[0].find("\"ok\":true"), std::string::npos) << turn.results[0];
    EXPECT_FALSE(fs::exists(workspace_folder(home) / "ran.txt"));
    EXPECT_NE(turn.results[1].find("fine"), std::string::npos) << turn.results[1];
    EXPECT_EQ(turn.shown_names, std::vector<std::string>({"shell", "shell"}));
    EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
  }
}

// `Write` on a workspace path has nothing to save it in: the model is told that nothing
// was written and what writes a workspace file, never that the file was saved.
TEST(McpToolCallsHeadless, WriteToAWorkspacePathSaysNothingWasWrittenAndHowToWrite) {
  ScriptedModel model;
  const std::string key = "write-workspace-file";
  model.script(key, {{"Write", {{"path", "notes/a.md"}, {"content", "# saved?"}}},
                     {"Write", {{"path", "workspace://notes/b.md"}, {"content", "# saved?"}}}});
  testing::TempHome home;
  seed_home(home, endpoint(model, Protocol::openai));
  testing::HeadlessChild child(home);
  const Turn turn = run_turn(child, model, 1, "s-write", key);
  ASSERT_EQ(turn.results.size(), 2u);
  for (const std::string& result : turn.results) {
    const Json value = parsed(result);
    EXPECT_EQ(value.value("ok", Json()), false) << result;
    EXPECT_EQ(value["error"].value("code", ""), "WRITE_TARGET_UNSUPPORTED") << result;
    EXPECT_NE(result.find("Nothing was written"), std::string::npos) << result;
    // The chat offers the shell, not the resource tool: that is what it is pointed to.
    EXPECT_EQ(value["error"]["details"].value("suggestedTool", ""), "shell") << result;
  }
  EXPECT_FALSE(fs::exists(workspace_folder(home) / "notes" / "a.md"));
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::interactive_runtime::mcp_tool_calls_headless
