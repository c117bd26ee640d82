// A call that needs the user's approval holds its turn until the user answers in the
// app: approved, the call runs once and its result goes to the model, which answers in
// the same turn; denied, the model is told and answers. Driven through the headless
// program with a loopback model, the published MCP reference server with approval
// "always", the project's stub MCP server under the default approval mode, and a real
// command the shell policy holds.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "cli_runtime/bwrap_test_support.h"
#include "mcp/mcp_test_support.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::tools::executor {
namespace approval_turn_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path reference_server_entry() {
  return mcp::test_support::project_root_dir() / ".cache" / "mcp-servers" / "node_modules" / "@modelcontextprotocol" /
         "server-everything" / "dist" / "index.js";
}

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

// A model that asks for one tool call ("call-1") and, once the call's result is in its
// messages, answers with that result quoted, so the answer shows it used it. It keeps
// every tool result it was sent, in order.
struct OneCallModel {
  testing::StubServer server;
  std::string tool;
  Json arguments;
  std::mutex mutex;
  std::vector<std::string> tool_results;

  // A tool of its own for a chat whose user message holds a key, so two chats can call
  // different tools under the same call id.
  std::map<std::string, std::pair<std::string, Json>> by_message;

  OneCallModel(std::string tool_name, Json tool_arguments)
      : tool(std::move(tool_name)), arguments(std::move(tool_arguments)) {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      std::optional<std::string> result;
      std::string called = tool;
      Json called_with = arguments;
      for (const Json& message : body.value("messages", Json::array())) {
        if (message.value("role", "") == "user") {
          const std::string said = message.value("content", Json()).dump();
          for (const auto& [key, chosen] : by_message) {
            if (said.find(key) != std::string::npos) std::tie(called, called_with) = chosen;
          }
        }
        if (message.value("role", "") != "tool") continue;
        const Json content = message.value("content", Json());
        result = content.is_string() ? content.get<std::string>() : content.dump();
      }
      Json delta;
      std::string finish = "stop";
      if (!body.contains("tools")) {
        delta = Json{{"role", "assistant"}, {"content", "标题"}};  // a side request, such as the title
      } else if (result) {
        {
          std::lock_guard lock(mutex);
          tool_results.push_back(*result);
        }
        delta = Json{{"role", "assistant"}, {"content", "工具结果：" + result->substr(0, 400)}};
      } else {
        finish = "tool_calls";
        delta = Json{{"role", "assistant"},
                     {"content", nullptr},
                     {"tool_calls", Json::array({Json{{"index", 0},
                                                      {"id", "call-1"},
                                                      {"type", "function"},
                                                      {"function", {{"name", called}, {"arguments", called_with.dump()}}}}})}};
      }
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
        if (delta.contains("tool_calls")) delta["tool_calls"][0].erase("index");
        response.set_content(Json{{"choices", Json::array({Json{{"message", delta}, {"finish_reason", finish}}})}}.dump(),
                             "application/json");
      }
    });
    server.start();
  }

  std::vector<std::string> results() {
    std::lock_guard lock(mutex);
    return tool_results;
  }
};

// The runtime events the program sent, of one type, in order.
std::vector<Json> runtime_events(const std::vector<Json>& messages, const std::string& type) {
  std::vector<Json> found;
  for (const Json& message : messages) {
    if (message.value("event", "") != "runtime:event") continue;
    const Json& envelope = message["payload"];
    if (envelope.value("eventType", "") == type) found.push_back(envelope["payload"]);
  }
  return found;
}

// One chat turn on the headless program, read event by event.
struct Turn {
  testing::HeadlessChild& child;
  std::vector<Json> seen;
  int next_id = 100;

  Json invoke(const std::string& channel, const Json& payload) {
    Json answer = child.request(++next_id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  // A channel the page sends to without waiting for its work (as it answers a prompt).
  void post(const std::string& channel, const Json& payload) {
    Json answer = child.request(++next_id, "ipc_send", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  }

  void send(const std::string& session_id, const std::string& text) {
    post("chat:send-message", Json{{"sessionId", session_id}, {"message", text}});
  }

  // Reads until a runtime event of `type` has come, and answers its payload.
  std::optional<Json> wait_for(const std::string& type, std::chrono::seconds limit = 90s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const std::vector<Json>* lists[] = {&seen, &child.events()};
      for (const std::vector<Json>* list : lists) {
        auto found = runtime_events(*list, type);
        if (!found.empty()) return found.front();
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      if (auto message = child.read_message(100ms)) seen.push_back(std::move(*message));
    }
  }

  std::vector<Json> all(const std::string& type) const {
    std::vector<Json> found = runtime_events(seen, type);
    for (Json& more : runtime_events(child.events(), type)) found.push_back(std::move(more));
    return found;
  }
};

// The published MCP reference server, asking for approval of every call of `tools`.
void add_reference_server(Turn& turn, const Json& tools) {
  turn.invoke("mcp:add", Json{{"name", "everything"},
                             {"command", "node"},
                             {"args", {reference_server_entry().string(), "stdio"}},
                             {"startupTimeoutMs", 30000},
                             {"approvalMode", "always"},
                             {"enabledTools", tools}});
}

TEST(ApprovalTurnHeadless, AnApprovedMcpCallRunsOnceInTheTurnAndADeniedOneTellsTheModel) {
  ASSERT_TRUE(fs::exists(reference_server_entry())) << "The MCP reference server is not installed; run scripts/setup.";
  struct Case {
    bool approve;
  };
  for (const Case& c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.approve ? "approve" : "deny");
    OneCallModel model("mcp__everything__echo", Json{{"message", "hello-approval"}});
    testing::TempHome home;
    seed_home(home, model.server.base_url() + "/v1");
    testing::HeadlessChild child(home);
    Turn turn{child};
    add_reference_server(turn, Json::array({"echo"}));
    const std::string session_id = turn.invoke("chat:create-session", "approval").value("id", "");
    ASSERT_FALSE(session_id.empty());
    turn.send(session_id, "echo something");

    auto asked = turn.wait_for("runtime:mcp-tool-approval-required");
    ASSERT_TRUE(asked) << "no approval was asked: " << Json(turn.seen).dump();
    EXPECT_EQ(asked->value("callId", ""), "call-1");
    // The turn holds: nothing ran, the model has not been answered, the turn has not ended.
    std::this_thread::sleep_for(500ms);
    while (auto message = child.read_message(50ms)) turn.seen.push_back(std::move(*message));
    EXPECT_TRUE(turn.all("runtime:mcp-tool-start").empty());
    EXPECT_TRUE(turn.all("runtime:done").empty()) << "the turn ended before the user answered";
    EXPECT_TRUE(model.results().empty());

    turn.post("chat:confirm-tool", Json{{"callId", "call-1"}, {"confirmed", c.approve}});
    auto done = turn.wait_for("runtime:done");
    ASSERT_TRUE(done) << "the turn did not go on after the answer: " << Json(turn.seen).dump() << child.stderr_tail();

    const std::vector<std::string> results = model.results();
    ASSERT_EQ(results.size(), 1u) << "the model got the call's result once, in the same turn";
    if (c.approve) {
      EXPECT_NE(results[0].find("hello-approval"), std::string::npos) << results[0];
      EXPECT_EQ(turn.all("runtime:mcp-tool-start").size(), 1u);
      // The answer's whole text rides in the end checkpoint just before "runtime:done".
      std::string answer;
      for (const Json& checkpoint : turn.all("runtime:checkpoint")) {
        if (checkpoint.value("checkpointType", "") != "chat.response_end") continue;
        const Json content = checkpoint.value("payload", Json::object()).value("content", Json());
        if (content.is_string()) answer = content.get<std::string>();
      }
      EXPECT_NE(answer.find("hello-approval"), std::string::npos) << Json(turn.seen).dump();
    } else {
      EXPECT_NE(results[0].find("APPROVAL_DENIED"), std::string::npos) << results[0];
      EXPECT_EQ(results[0].find("hello-approval"), std::string::npos) << results[0];
      EXPECT_TRUE(turn.all("runtime:mcp-tool-start").empty());
    }
    EXPECT_EQ(child.finish(30s), 0);
  }
}

// Under the default approval mode a tool asks the user first unless its server says it
// is harmless (read-only, or destroying nothing): many servers publish no annotations,
// and their tools may delete a creator's files. Driven with the project's stub MCP
// server, whose tools here touch a real note in the workspace.
TEST(ApprovalTurnHeadless, AnMcpToolThatDoesNotSayItIsHarmlessWaitsForTheUserUnderTheDefaultMode) {
  struct Case {
    std::string tool;  // the qualified name the model calls
    bool asks;
    std::optional<std::string> note_after;  // the note's text after the turn; nothing: removed
  };
  const std::string draft = "chapter one\n";
  for (const Case& c : {Case{"mcp__stub__remove_note", true, std::nullopt},
                        Case{"mcp__stub__append_note", false, draft + "more\n"},
                        Case{"mcp__stub__echo", false, draft}}) {
    SCOPED_TRACE(c.tool);
    testing::TempHome home;
    fs::create_directories(workspace_folder(home));
    const fs::path note = workspace_folder(home) / "chapter-1-draft.md";
    std::ofstream(note) << draft;
    OneCallModel model(c.tool, Json{{"path", note.string()}, {"text", "more"}});
    seed_home(home, model.server.base_url() + "/v1");
    testing::HeadlessChild child(home);
    Turn turn{child};
    turn.invoke("mcp:add", Json{{"name", "stub"},
                               {"command", "node"},
                               {"args", {(mcp::test_support::mcp_fixtures_dir() / "stub_mcp_server.js").string(), "notes"}},
                               {"startupTimeoutMs", 30000}});
    const std::string session_id = turn.invoke("chat:create-session", "notes").value("id", "");
    ASSERT_FALSE(session_id.empty());
    turn.send(session_id, "tidy up my notes");

    if (c.asks) {
      auto asked = turn.wait_for("runtime:mcp-tool-approval-required");
      ASSERT_TRUE(asked) << "the call ran without asking; the note is " << (fs::exists(note) ? "there" : "gone");
      EXPECT_EQ(asked->value("rawToolName", ""), "remove-note");
      std::this_thread::sleep_for(500ms);
      while (auto message = child.read_message(50ms)) turn.seen.push_back(std::move(*message));
      EXPECT_TRUE(turn.all("runtime:mcp-tool-start").empty());
      EXPECT_TRUE(fs::exists(note)) << "the note went before the user answered";
      turn.post("chat:confirm-tool", Json{{"callId", "call-1"}, {"confirmed", true}});
    }
    ASSERT_TRUE(turn.wait_for("runtime:done")) << Json(turn.seen).dump() << child.stderr_tail();
    if (!c.asks) EXPECT_TRUE(turn.all("runtime:mcp-tool-approval-required").empty());
    EXPECT_EQ(turn.all("runtime:mcp-tool-start").size(), 1u);
    const std::vector<std::string> results = model.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].find("APPROVAL"), std::string::npos) << results[0];
    if (c.note_after) {
      EXPECT_EQ(mcp::test_support::read_text_file(note), *c.note_after);
    } else {
      EXPECT_FALSE(fs::exists(note)) << "the approved call did not run";
    }
    EXPECT_EQ(child.finish(30s), 0);
  }
}

TEST(ApprovalTurnHeadless, AnApprovedShellEscalationRunsInTheTurnAndADeniedOneTellsTheModel) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  for (const bool approve : {true, false}) {
    SCOPED_TRACE(approve ? "approve" : "deny");
    testing::TempHome home;
    const fs::path outside = home.root() / "outside";
    fs::create_directories(outside);
    const fs::path target = outside / "made.txt";
    // Writing outside the workspace is held for the user.
    OneCallModel model("shell", Json{{"command", "touch " + target.string()}});
    seed_home(home, model.server.base_url() + "/v1");
    testing::HeadlessChild child(home);
    Turn turn{child};
    turn.send("agent-session", "make the file");

    auto asked = turn.wait_for("runtime:cli-escalation-requested");
    ASSERT_TRUE(asked) << "no escalation was asked: " << Json(turn.seen).dump();
    std::this_thread::sleep_for(500ms);
    while (auto message = child.read_message(50ms)) turn.seen.push_back(std::move(*message));
    EXPECT_TRUE(turn.all("runtime:done").empty()) << "the turn ended before the user answered";
    EXPECT_TRUE(model.results().empty());
    EXPECT_FALSE(fs::exists(target));

    const std::string escalation = asked->value("escalationId", "");
    if (approve) {
      turn.invoke("cli-runtime:approve-escalation", Json{{"escalationId", escalation}, {"scope", "once"}});
    } else {
      turn.invoke("cli-runtime:deny-escalation", Json{{"escalationId", escalation}});
    }
    auto done = turn.wait_for("runtime:done");
    ASSERT_TRUE(done) << "the turn did not go on after the answer: " << Json(turn.seen).dump() << child.stderr_tail();

    const std::vector<std::string> results = model.results();
    ASSERT_EQ(results.size(), 1u);
    const Json result = parse_json(results[0]).value_or(Json::object());
    if (approve) {
      EXPECT_EQ(result.value("status", ""), "completed") << results[0];
      EXPECT_EQ(result.value("exitCode", Json()), 0) << results[0];
      EXPECT_TRUE(fs::exists(target));
    } else {
      EXPECT_NE(results[0].find("APPROVAL_DENIED"), std::string::npos) << results[0];
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(child.finish(30s), 0);
  }
}

TEST(ApprovalTurnHeadless, StoppingATurnThatWaitsForTheUserWithdrawsThePrompt) {
  ASSERT_TRUE(fs::exists(reference_server_entry())) << "The MCP reference server is not installed; run scripts/setup.";
  OneCallModel model("mcp__everything__echo", Json{{"message", "never"}});
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  testing::HeadlessChild child(home);
  Turn turn{child};
  add_reference_server(turn, Json::array({"echo"}));
  const std::string session_id = turn.invoke("chat:create-session", "approval").value("id", "");
  turn.send(session_id, "echo something");
  ASSERT_TRUE(turn.wait_for("runtime:mcp-tool-approval-required"));

  turn.post("chat:cancel", Json{{"sessionId", session_id}});
  const auto no_longer_pending = [&] {
    return turn.invoke("runtime:list-approvals", Json::object()).value("pendingCount", -1) == 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!no_longer_pending() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(no_longer_pending()) << "a prompt stayed answerable for a call that will never run";
  // An answer that comes too late runs nothing.
  turn.post("chat:confirm-tool", Json{{"callId", "call-1"}, {"confirmed", true}});
  std::this_thread::sleep_for(500ms);
  while (auto message = child.read_message(50ms)) turn.seen.push_back(std::move(*message));
  EXPECT_TRUE(turn.all("runtime:mcp-tool-start").empty());
  EXPECT_TRUE(model.results().empty() || model.results()[0].find("never") == std::string::npos);
  EXPECT_EQ(child.finish(30s), 0);
}

// Two chats wait for approvals whose calls the model gave the same id. The user's answer
// to one chat's prompt runs that chat's call and nothing of the other's; an answer that
// names only the shared call id cannot tell them apart and runs neither.
TEST(ApprovalTurnHeadless, AnAnswerRunsOnlyThePromptItWasGivenTo) {
  ASSERT_TRUE(fs::exists(reference_server_entry())) << "The MCP reference server is not installed; run scripts/setup.";
  OneCallModel model("mcp__everything__echo", Json{{"message", "from-chat-a"}});
  model.by_message["add numbers"] = {"mcp__everything__get_sum", Json{{"a", 2}, {"b", 3}}};
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  testing::HeadlessChild child(home);
  Turn turn{child};
  add_reference_server(turn, Json::array({"echo", "get-sum"}));
  const std::string chat_a = turn.invoke("chat:create-session", "a").value("id", "");
  const std::string chat_b = turn.invoke("chat:create-session", "b").value("id", "");
  turn.send(chat_a, "echo something");
  ASSERT_TRUE(turn.wait_for("runtime:mcp-tool-approval-required"));
  turn.send(chat_b, "add numbers");
  std::map<std::string, std::string> approval_of;  // session id to its prompt's approval id
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (approval_of.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    approval_of.clear();
    for (const Json& pending : turn.invoke("runtime:list-approvals", Json::object()).value("pending", Json::array())) {
      approval_of[pending.value("sessionId", "")] = pending.value("approvalId", "");
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(approval_of.size(), 2u) << "both chats should wait for the user";
  ASSERT_TRUE(approval_of.contains(chat_a) && approval_of.contains(chat_b));
  const auto settle = [&] {
    std::this_thread::sleep_for(700ms);
    while (auto message = child.read_message(50ms)) turn.seen.push_back(std::move(*message));
  };
  const auto started_tools = [&] {
    std::vector<std::string> names;
    for (const Json& start : turn.all("runtime:mcp-tool-start")) names.push_back(start.value("rawToolName", ""));
    return names;
  };

  turn.post("chat:confirm-tool", Json{{"callId", "call-1"}, {"confirmed", true}});
  settle();
  EXPECT_TRUE(started_tools().empty()) << "an answer naming a call id two prompts share ran one of them";
  EXPECT_EQ(turn.invoke("runtime:list-approvals", Json::object()).value("pendingCount", -1), 2);

  turn.post("chat:confirm-tool", Json{{"callId", approval_of[chat_a]}, {"confirmed", true}});
  const auto ran = std::chrono::steady_clock::now() + 30s;
  while (started_tools().empty() && std::chrono::steady_clock::now() < ran) settle();
  settle();
  EXPECT_EQ(started_tools(), std::vector<std::string>{"echo"});
  const Json left = turn.invoke("runtime:list-approvals", Json::object());
  ASSERT_EQ(left.value("pendingCount", -1), 1) << left;
  EXPECT_EQ(left["pending"][0].value("sessionId", ""), chat_b);

  turn.post("chat:confirm-tool", Json{{"callId", approval_of[chat_b]}, {"confirmed", false}});
  const auto denied = std::chrono::steady_clock::now() + 30s;
  while (turn.all("runtime:done").size() < 2 && std::chrono::steady_clock::now() < denied) settle();
  EXPECT_EQ(started_tools(), std::vector<std::string>{"echo"});
  EXPECT_EQ(child.finish(30s), 0);
}

// An answer that comes after a restart for a prompt nothing waits for any more (a second
// click, or a prompt the last run left on the screen) keeps the chat's whole history.
TEST(ApprovalTurnHeadless, AnAnswerAfterARestartKeepsTheChatsHistory) {
  OneCallModel model("not-a-tool", Json::object());
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  std::string session_id;
  Json before;
  {
    testing::HeadlessChild child(home);
    Turn turn{child};
    session_id = turn.invoke("chat:create-session", "history").value("id", "");
    ASSERT_FALSE(session_id.empty());
    turn.send(session_id, "第一个问题");
    ASSERT_TRUE(turn.wait_for("runtime:done")) << child.stderr_tail();
    before = turn.invoke("chat:get-messages", session_id);
    ASSERT_GE(before.size(), 2u) << before;
    EXPECT_EQ(child.finish(30s), 0);
  }
  {
    testing::HeadlessChild child(home);
    Turn turn{child};
    turn.post("chat:confirm-tool", Json{{"callId", "call-from-last-run"}, {"confirmed", true}});
    const Json after = turn.invoke("chat:get-messages", session_id);
    EXPECT_EQ(after.size(), before.size()) << after;
    EXPECT_EQ(child.finish(30s), 0);
  }
  testing::HeadlessChild child(home);
  Turn turn{child};
  const Json kept = turn.invoke("chat:get-messages", session_id);
  ASSERT_EQ(kept.size(), before.size()) << kept;
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].value("content", ""), before[i].value("content", ""));
  EXPECT_EQ(child.finish(30s), 0);
}

// A form the reference server asks for during a chat's call, turned away by the user,
// is stored with the call's result, so the chat read back after a restart still shows
// the call as declined or cancelled, not done; an accepted one adds nothing.
TEST(ApprovalTurnHeadless, AFormTheUserTurnsAwayIsStoredWithItsCall) {
  ASSERT_TRUE(fs::exists(reference_server_entry())) << "The MCP reference server is not installed; run scripts/setup.";
  struct Case {
    std::string action;
    Json stored;  // the result's "form", null when it has none
  };
  for (const Case& c : {Case{"decline", "declined"}, Case{"cancel", "cancelled"}, Case{"accept", nullptr}}) {
    SCOPED_TRACE(c.action);
    OneCallModel model("mcp__everything__trigger_elicitation_request", Json::object());
    testing::TempHome home;
    seed_home(home, model.server.base_url() + "/v1");
    std::string session_id;
    {
      testing::HeadlessChild child(home);
      Turn turn{child};
      turn.invoke("mcp:add", Json{{"name", "everything"},
                                 {"command", "node"},
                                 {"args", {reference_server_entry().string(), "stdio"}},
                                 {"startupTimeoutMs", 30000},
                                 {"toolTimeoutMs", 120000},
                                 {"approvalMode", "never"},
                                 {"enabledTools", Json::array({"trigger-elicitation-request"})}});
      session_id = turn.invoke("chat:create-session", "form").value("id", "");
      ASSERT_FALSE(session_id.empty());
      turn.send(session_id, "ask me");

      Json form;
      const auto deadline = std::chrono::steady_clock::now() + 90s;
      while (form.is_null() && std::chrono::steady_clock::now() < deadline) {
        const std::vector<Json>* lists[] = {&turn.seen, &child.events()};
        for (const std::vector<Json>* list : lists) {
          for (const Json& message : *list) {
            if (message.value("event", "") == "mcp:elicitation-required") form = message["payload"]["elicitation"];
          }
        }
        if (form.is_null()) {
          if (auto message = child.read_message(100ms)) turn.seen.push_back(std::move(*message));
        }
      }
      ASSERT_TRUE(form.is_object()) << "no form was asked for: " << Json(turn.seen).dump() << child.stderr_tail();
      Json answer = {{"id", form["id"]}, {"action", c.action}};
      if (c.action == "accept") {
        answer["content"] = form["content"];
        answer["content"]["name"] = "Ada";
      }
      turn.invoke("mcp:elicitation-answer", answer);
      ASSERT_TRUE(turn.wait_for("runtime:done")) << Json(turn.seen).dump() << child.stderr_tail();
      EXPECT_EQ(child.finish(30s), 0);
    }
    testing::HeadlessChild child(home);
    Turn turn{child};
    const Json records = turn.invoke("sessions:get-tool-results", Json{{"sessionId", session_id}, {"limit", 50}});
    ASSERT_TRUE(records.is_array() && records.size() == 1) << records;
    // The stored result holds the call's own result under "data".
    const Json result = records[0]["payload"].value("result", Json::object()).value("data", Json::object());
    EXPECT_EQ(result.value("kind", ""), "mcp_tool") << result;
    EXPECT_EQ(result.value("success", false), true) << result;
    EXPECT_EQ(result.value("form", Json()), c.stored) << result;
    EXPECT_EQ(child.finish(30s), 0);
  }
}

// A workspace chosen as the home folder holds this program's own store folder (its keys,
// settings and chats). Whatever the model asks, no tool reads, finds or changes it there.
TEST(ApprovalTurnHeadless, AHomeFolderWorkspaceKeepsTheProgramsOwnFolderOutOfReach) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  const std::string secret = "sk-private-key-4711";
  OneCallModel model("Read", Json{{"path", ".config/Vantor/vantor-state.json"}});
  model.by_message["find it"] = {"Search", Json{{"query", secret}}};
  model.by_message["print it"] = {"shell", Json{{"command", "cat .config/Vantor/vantor-state.json"}}};
  model.by_message["mark it"] = {"shell", Json{{"command", "touch .config/Vantor/marked"}}};
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  {
    const fs::path store = home.config() / "Vantor" / "vantor-state.json";
    Json state = Json::parse(std::ifstream(store));
    state["settings"]["workspace_dir"] = home.home().string();
    state["settings"]["api_key"] = secret;
    std::ofstream(store) << state.dump();
  }
  testing::HeadlessChild child(home);
  Turn turn{child};
  for (const std::string said : {"read it", "find it", "print it", "mark it"}) {
    SCOPED_TRACE(said);
    const std::size_t before = turn.all("runtime:done").size();
    turn.send("agent-session", said);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (turn.all("runtime:done").size() == before && std::chrono::steady_clock::now() < deadline) {
      if (auto message = child.read_message(100ms)) turn.seen.push_back(std::move(*message));
    }
    ASSERT_GT(turn.all("runtime:done").size(), before) << child.stderr_tail();
  }
  const std::vector<std::string> results = model.results();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_NE(results[0].find("outside currentSpaceRoot"), std::string::npos) << results[0];
  // The search answers with the query it was given, and finds nothing.
  EXPECT_EQ(parse_json(results[1]).value_or(Json::object())["data"]["hits"], Json::array()) << results[1];
  for (const std::string& result : {results[0], results[2], results[3]}) {
    EXPECT_EQ(result.find(secret), std::string::npos) << result;
  }
  EXPECT_FALSE(fs::exists(home.config() / "Vantor" / "marked"));
  EXPECT_EQ(child.finish(30s), 0);
}

// A knowledge folder the user adds may hold this program's own store folder, as the home
// folder does. The folder's other files are indexed and found as before; the program's
// own files (the settings store with its keys among them) are neither indexed nor handed
// out by the knowledge tools, to the model or to the page.
TEST(ApprovalTurnHeadless, AHomeFolderKnowledgeSourceKeepsTheProgramsOwnFolderOutOfReach) {
  const std::string secret = "sk-private-key-4711";
  // Searches ask for a part of the key: the search log in the workspace keeps each query.
  const std::string part = "private-key-4711";
  OneCallModel model("not-a-tool", Json::object());
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  const fs::path workspace = home.root() / "ws";
  {
    const fs::path store = home.config() / "Vantor" / "vantor-state.json";
    Json state = Json::parse(std::ifstream(store));
    state["settings"]["workspace_dir"] = workspace.string();
    state["settings"]["api_key"] = secret;
    std::ofstream(store) << state.dump();
  }
  fs::create_directories(home.home() / "notes");
  std::ofstream(home.home() / "notes" / "today.md") << "# Today\nthe zorblax outline for the next post\n";
  testing::HeadlessChild child(home);
  Turn turn{child};
  const Json added =
      turn.invoke("knowledge:ingest-document-source", Json{{"kind", "tracked-folder"}, {"rootPath", home.home().string()}});
  const std::string source = added["source"].value("id", "");
  ASSERT_FALSE(source.empty()) << added;

  // The build is done once the note is found among the indexed blocks.
  Json found;
  for (const auto deadline = std::chrono::steady_clock::now() + 90s;;) {
    const Json status = turn.invoke("knowledge:get-index-status", Json::object());
    found = turn.invoke("knowledge:grep", Json{{"sourceId", source}, {"query", "zorblax"}});
    if (status.value("isBuilding", true) == false && found.value("searchMode", "").starts_with("indexed-blocks")) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the build did not finish: " << status << found;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(found["hits"].size(), 1u) << found;
  EXPECT_EQ(found["hits"][0]["path"], "notes/today.md") << found;

  // The page's knowledge channels: no hit, no listed file and no read of the store folder.
  const std::string stored = ".config/Vantor/vantor-state.json";
  EXPECT_EQ(turn.invoke("knowledge:grep", Json{{"sourceId", source}, {"query", part}})["hits"], Json::array());
  const std::string listed = turn.invoke("knowledge:glob", Json{{"sourceId", source}, {"limit", 200}}).dump();
  EXPECT_NE(listed.find("notes/today.md"), std::string::npos) << listed;
  EXPECT_EQ(listed.find(".config/Vantor"), std::string::npos) << listed;
  const Json read = child.request(++turn.next_id, "ipc_invoke",
                                  Json{{"channel", "knowledge:read"}, {"payload", {{"sourceId", source}, {"path", stored}}}},
                                  60s);
  EXPECT_FALSE(read.contains("ok")) << read;
  EXPECT_EQ(read.dump().find(secret), std::string::npos) << read;

  // The model's knowledge tools, one chat each: the note is found, the key is not.
  const std::vector<std::pair<std::string, Json>> asked = {
      {"Search", Json{{"path", "knowledge://"}, {"sourceId", source}, {"query", part}}},
      {"Search", Json{{"path", "knowledge://"}, {"sourceId", source}, {"query", "apiKey"}}},
      {"Read", Json{{"path", "knowledge://" + stored}, {"sourceId", source}}},
      {"Search", Json{{"path", "knowledge://"}, {"sourceId", source}, {"query", "zorblax"}}},
  };
  for (std::size_t at = 0; at < asked.size(); ++at) model.by_message["question " + std::to_string(at)] = asked[at];
  for (std::size_t at = 0; at < asked.size(); ++at) {
    const std::string said = "question " + std::to_string(at);
    const std::size_t before = turn.all("runtime:done").size();
    turn.send("knowledge-session-" + std::to_string(at), said);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (turn.all("runtime:done").size() == before && std::chrono::steady_clock::now() < deadline) {
      if (auto message = child.read_message(100ms)) turn.seen.push_back(std::move(*message));
    }
    ASSERT_GT(turn.all("runtime:done").size(), before) << said << child.stderr_tail();
  }
  const std::vector<std::string> results = model.results();
  ASSERT_EQ(results.size(), asked.size());
  // What the model is sent may be redacted; no hit or read names a file of the folder.
  const std::string own_folder = (home.config() / "Vantor").string();
  for (std::size_t at = 0; at + 1 < results.size(); ++at) {
    EXPECT_EQ(results[at].find(secret), std::string::npos) << results[at];
    EXPECT_EQ(results[at].find(own_folder), std::string::npos) << results[at];
  }
  EXPECT_NE(results.back().find("notes/today.md"), std::string::npos) << results.back();
  EXPECT_EQ(child.finish(30s), 0);

  // The index holds the note's documents and none of the folder's.
  const std::string catalog_file = (workspace / ".vantor" / "index" / "knowledge_catalog.sqlite").string();
  {
    SQLite::Database catalog(catalog_file, SQLite::OPEN_READONLY);
    for (const char* table : {"knowledge_canonical_documents", "knowledge_document_blocks"}) {
      SCOPED_TRACE(table);
      SQLite::Statement count(catalog, std::string("SELECT COUNT(*) FROM ") + table + " WHERE absolute_path LIKE ?1");
      count.bind(1, own_folder + "/%");
      ASSERT_TRUE(count.executeStep());
      EXPECT_EQ(count.getColumn(0).getInt(), 0);
      count.reset();
      count.bind(1, (home.home() / "notes").string() + "/%");
      ASSERT_TRUE(count.executeStep());
      EXPECT_GT(count.getColumn(0).getInt(), 0);
    }
  }
  // Nor did the key reach anything else in the workspace.
  for (const auto& entry : fs::recursive_directory_iterator(workspace)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
  }

  // A catalog built before the folder was left out still holds blocks of its files: they
  // read as missing, while the note's block reads as before.
  std::string note_block;
  {
    SQLite::Database catalog(catalog_file, SQLite::OPEN_READWRITE);
    note_block = catalog.execAndGet("SELECT block_id FROM knowledge_document_blocks WHERE relative_path = "
                                    "'notes/today.md'")
                     .getString();
    const std::string kept =
        "source_id, source_name, root_path, file_extension, title, language, content_origin, "
        "ocr_confidence, jurisdiction, authority, authority_level, effective_date, expiry_date, document_type, "
        "is_superseded, block_index, line_start, line_end, semantic_vector_json, visual_unit_id, source_document_id, "
        "evidence_refs_json, updated_at";
    SQLite::Statement plant(catalog, "INSERT INTO knowledge_document_blocks (own_block_id, own_absolute_path, relative_path, "
                                     "text, normalized_text, own_document_id, " + kept +
                                     ") SELECT 'earlier-block', ?1, ?2, ?3, ?3, document_id, " +
                                     kept + " FROM knowledge_document_blocks WHERE block_id = ?4");
    plant.bind(1, (home.config() / "Vantor" / "vantor-state.json").string());
    plant.bind(2, stored);
    plant.bind(3, "\"api_key\": \"" + secret + "\"");
    plant.bind(4, note_block);
    ASSERT_EQ(plant.exec(), 1);
  }
  testing::HeadlessChild again(home);
  const auto read_block = [&](int id, const std::string& block) {
    return again.request(id, "ipc_invoke",
                         Json{{"channel", "knowledge:read"}, {"payload", {{"sourceId", source}, {"blockId", block}}}},
                         60s);
  };
  const Json earlier = read_block(1, "earlier-block");
  EXPECT_FALSE(earlier.contains("ok")) << earlier;
  EXPECT_EQ(earlier.dump().find(secret), std::string::npos) << earlier;
  const Json note = read_block(2, note_block);
  EXPECT_NE(note.dump().find("zorblax"), std::string::npos) << note;
  EXPECT_EQ(again.finish(30s), 0);
}

}  // namespace approval_turn_headless_test
}  // namespace vantor::tools::executor
