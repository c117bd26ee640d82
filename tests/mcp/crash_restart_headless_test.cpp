#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;
using test_support::mcp_fixtures_dir;
using test_support::read_text_file;

// The program's channels through its headless JSON-lines loop.
class Channels {
 public:
  explicit Channels(const testing::TempHome& home) : child_(home) {}

  Json ok(const std::string& channel, const Json& payload) {
    Json answer = child_.request(++next_id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                                 std::chrono::seconds(60));
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.contains("ok") ? answer["ok"] : Json();
  }
  Json call_tool(const std::string& server_id, const std::string& tool) {
    return ok("mcp:call", Json{{"serverId", server_id},
                               {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", {{"text", "hi"}}}}}});
  }
  int finish() { return child_.finish(std::chrono::seconds(30)); }

 private:
  testing::HeadlessChild child_;
  int next_id_ = 0;
};

Json stub_server(const std::string& name, const std::string& mode, const fs::path& folder) {
  return Json{{"name", name},
              {"command", "node"},
              {"args", {(mcp_fixtures_dir() / "stub_mcp_server.js").string(), mode}},
              {"env", {{"MCP_STUB_PIDFILE", (folder / (name + ".pid")).string()},
                       {"MCP_STUB_STARTS", (folder / (name + ".starts")).string()}}},
              {"startupTimeoutMs", 30000}};
}

std::size_t start_count(const fs::path& folder, const std::string& name) {
  std::istringstream lines(read_text_file(folder / (name + ".starts")));
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) count += !line.empty();
  return count;
}

// Whether the process is gone or a zombie its parent has not reaped yet.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(McpCrashRestartHeadless, AServerThatDiedIsRestartedByTheNextCallAndACrashDuringACallIsNamed) {
  testing::TempHome home;
  const fs::path folder = fs::canonical(home.tmp());
  Channels channels(home);
  ASSERT_EQ(channels.ok("mcp:add", stub_server("flaky", "normal", folder))["server"]["id"], "mcp-flaky");
  ASSERT_EQ(channels.call_tool("mcp-flaky", "echo")["success"], true);

  // Killed while idle: the next call starts it again and succeeds.
  const pid_t first = std::stoi(read_text_file(folder / "flaky.pid"));
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  for (int i = 0; i < 500 && !process_ended(first); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Json after_kill = channels.call_tool("mcp-flaky", "echo");
  ASSERT_EQ(after_kill["success"], true) << after_kill;
  EXPECT_EQ(after_kill["response"]["result"]["content"][0]["text"], "hi");
  EXPECT_EQ(start_count(folder, "flaky"), 2u);
  EXPECT_NE(std::stoi(read_text_file(folder / "flaky.pid")), first);

  // The call during which the server exits says so, and the call after it succeeds.
  Json crashed = channels.call_tool("mcp-flaky", "crash");
  ASSERT_EQ(crashed["success"], false) << crashed;
  const std::string error = crashed["error"].get<std::string>();
  EXPECT_NE(error.find("exited with status 3"), std::string::npos) << error;
  EXPECT_NE(error.find("restarted"), std::string::npos) << error;
  Json recovered = channels.call_tool("mcp-flaky", "echo");
  EXPECT_EQ(recovered["success"], true) << recovered;
  EXPECT_EQ(start_count(folder, "flaky"), 3u);

  // A crash after a successful call starts counting anew: no waiting is imposed.
  ASSERT_EQ(channels.call_tool("mcp-flaky", "crash")["success"], false);
  EXPECT_EQ(channels.call_tool("mcp-flaky", "echo")["success"], true);
  EXPECT_EQ(channels.finish(), 0);
}

// A reply longer than the size limit fails its call; the server, blocked writing the
// rest of it, is stopped and the next call starts it again instead of failing the same way.
TEST(McpCrashRestartHeadless, AReplyOverTheSizeLimitFailsItsCallAndTheNextCallRestartsTheServer) {
  testing::TempHome home;
  const fs::path folder = fs::canonical(home.tmp());
  Channels channels(home);
  ASSERT_EQ(channels.ok("mcp:add", stub_server("big", "normal", folder))["server"]["id"], "mcp-big");
  ASSERT_EQ(channels.call_tool("mcp-big", "echo")["success"], true);
  const pid_t first = std::stoi(read_text_file(folder / "big.pid"));

  Json flooded = channels.call_tool("mcp-big", "flood");
  ASSERT_EQ(flooded["success"], false) << flooded.dump().substr(0, 400);
  EXPECT_NE(flooded["error"].get<std::string>().find("MCP stdio message exceeds 67108864 bytes"), std::string::npos)
      << flooded["error"];
  for (const std::string text : {"hi", "hi"}) {
    Json after = channels.call_tool("mcp-big", "echo");
    ASSERT_EQ(after["success"], true) << after.dump().substr(0, 400);
    EXPECT_EQ(after["response"]["result"]["content"][0]["text"], text);
  }
  EXPECT_EQ(start_count(folder, "big"), 2u);
  for (int i = 0; i < 500 && !process_ended(first); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(process_ended(first)) << "the flooding server was left running";

  // A reply whose id is the request's id written as text answers another request.
  Json matched = channels.call_tool("mcp-big", "text-id");
  ASSERT_EQ(matched["success"], true) << matched;
  EXPECT_EQ(matched["response"]["result"]["content"][0]["text"], "yours");
  EXPECT_EQ(channels.finish(), 0);
}

TEST(McpCrashRestartHeadless, AServerThatDiesAtEveryStartIsNotRestartedInATightLoop) {
  testing::TempHome home;
  const fs::path folder = fs::canonical(home.tmp());
  Channels channels(home);
  ASSERT_EQ(channels.ok("mcp:add", stub_server("broken", "die-at-start", folder))["server"]["id"], "mcp-broken");

  Json first = channels.call_tool("mcp-broken", "echo");
  ASSERT_EQ(first["success"], false) << first;
  EXPECT_NE(first["error"].get<std::string>().find("exited with status 7"), std::string::npos) << first;

  // Every later call within the waiting time is refused at once without starting it.
  std::string refusal;
  for (int i = 0; i < 3; ++i) {
    Json again = channels.call_tool("mcp-broken", "echo");
    ASSERT_EQ(again["success"], false) << again;
    refusal = again["error"].get<std::string>();
  }
  EXPECT_LE(start_count(folder, "broken"), 2u);
  EXPECT_NE(refusal.find("crashed"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("not be restarted for"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("exited with status 7"), std::string::npos) << refusal;

  // Once the wait has passed one more start is tried, then the wait grows.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const std::size_t before = start_count(folder, "broken");
  ASSERT_EQ(channels.call_tool("mcp-broken", "echo")["success"], false);
  EXPECT_EQ(start_count(folder, "broken"), before + 1);
  Json waiting = channels.call_tool("mcp-broken", "echo");
  EXPECT_EQ(start_count(folder, "broken"), before + 1);
  EXPECT_NE(waiting["error"].get<std::string>().find("not be restarted for"), std::string::npos) << waiting;
  EXPECT_EQ(channels.finish(), 0);
}

}  // namespace
}  // namespace vantor::mcp
