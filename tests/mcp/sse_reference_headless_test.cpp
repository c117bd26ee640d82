/*
 * Runs the MCP reference server as a separate process and drives the headless program against it
 * over SSE. Requests go through the `ok` helper to the program's channels, which pass them on to
 * the server added at the start. The steps build on each other: the server's id comes from adding
 * it, the session count is read after several successful calls, and the timeout comes last, so
 * that one more call can show the connection still works.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::mcp::sse_headless {
namespace {

namespace fs = std::filesystem;


// The reference server answers every message on its event stream, not in the POST's
// body; the program keeps that one stream open across calls.
TEST(McpSseHeadless, ReferenceServerOverSseListsToolsAndPromptsAndAnswersCalls) {
  const fs::path entry = test_support::everything_server_entry();
  ASSERT_TRUE(fs::exists(entry)) << "The MCP reference server is not installed at " << entry.string()
                                 << "; run scripts/setup to install it.";
  auto server = test_support::start_sse_reference_server();
  ASSERT_TRUE(server) << server.error();
  const int port = server->port;

  testing::TempHome home;
  testing::HeadlessChild child(home);
  int next_id = 0;
  auto ok = [&](const std::string& channel, const Json& payload) {
    // The 90 second wait is far above the 3 second tool limit set below, so a tool timeout comes
    // back as an ordinary answer with `success` false instead of ending this wait.
    Json answer = child.request(++next_id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                                std::chrono::seconds(90));
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    // A missing "ok" is recorded as a failure but does not stop the test; the caller then gets a
    // null value.
    return answer.contains("ok") ? answer["ok"] : Json();
  };

  Json added = ok("mcp:add", Json{{"name", "everything-sse"},
                                  {"transport", "sse"},
                                  {"url", "http://127.0.0.1:" + std::to_string(port) + "/sse"},
                                  {"toolTimeoutMs", 3000}});
  const std::string id = added["server"]["id"].get<std::string>();

  Json probe = ok("mcp:test", Json{{"serverId", id}});
  ASSERT_EQ(probe["success"], true) << probe;
  EXPECT_GT(probe["session"]["toolCount"].get<int>(), 0) << probe;

  Json tools = ok("mcp:list-tools", Json{{"serverId", id}});
  ASSERT_EQ(tools["success"], true) << tools;
  EXPECT_FALSE(tools["response"]["result"]["tools"].empty()) << tools;

  // Prompts are asked for through the general call channel, with the protocol method named in the
  // payload.
  Json prompts = ok("mcp:call", Json{{"serverId", id}, {"method", "prompts/list"}});
  ASSERT_EQ(prompts["success"], true) << prompts;
  ASSERT_TRUE(prompts["response"]["result"]["prompts"].is_array()) << prompts;
  EXPECT_FALSE(prompts["response"]["result"]["prompts"].empty()) << prompts;

  // Two different texts on the same stream: the second check cannot pass on a repeat of the first
  // reply.
  for (const std::string text : {"over sse", "and again"}) {
    Json echoed = ok("mcp:call", Json{{"serverId", id},
                                      {"method", "tools/call"},
                                      {"params", {{"name", "echo"}, {"arguments", {{"message", text}}}}}});
    ASSERT_EQ(echoed["success"], true) << echoed;
    EXPECT_NE(dump_compact(echoed["response"]["result"]).find(text), std::string::npos) << echoed;
  }
  // Every call above went over the one session opened by the test.
  Json sessions = ok("mcp:sessions", Json::object());
  // Counted before the timeout below, so it covers only the calls that succeeded; a session opened
  // per call would give more than 1.
  ASSERT_EQ(sessions["sessions"].size(), 1u) << sessions;

  // A call that outlasts its limit is given up on, and the next call is answered.
  Json slow = ok("mcp:call", Json{{"serverId", id},
                                  {"method", "tools/call"},
                                  {"params", {{"name", "trigger-long-running-operation"},
                                              {"arguments", {{"duration", 60}, {"steps", 2}}}}}});
  // The duration of 60 is meant to outlast the `toolTimeoutMs` of 3000 given when the server was
  // added.
  EXPECT_EQ(slow["success"], false) << slow;
  // `success` is false for other errors too, so the wording is checked to make sure the limit
  // ended the call.
  EXPECT_NE(slow.dump().find("timed out"), std::string::npos) << slow;
  Json after = ok("mcp:call", Json{{"serverId", id},
                                   {"method", "tools/call"},
                                   {"params", {{"name", "echo"}, {"arguments", {{"message", "still here"}}}}}});
  ASSERT_EQ(after["success"], true) << after;
  // The text is new to this call, so a late reply to the abandoned one could not satisfy the
  // check.
  EXPECT_NE(dump_compact(after["response"]["result"]).find("still here"), std::string::npos) << after;
  // The program has to exit cleanly while the server is still running; only then is the server's
  // whole process group killed.
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
  server->process.kill_group(SIGKILL);
}

}  // namespace
}  // namespace vantor::mcp::sse_headless
