// A program that does not complete the MCP handshake, through the real program: one that
// only echoes what it reads, and one that answers "initialize" with an error. Testing it
// fails, saying so, and leaves no session that would show it as connected afterwards.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(McpHandshakeRefusedHeadless, AProgramThatIsNoMcpServerIsNotConnected) {
  testing::TempHome home;
  const fs::path refusing = home.root() / "refusing.sh";
  // Every request is refused, whatever it asks.
  std::ofstream(refusing) << "#!/bin/sh\n"
                             "while read -r line; do\n"
                             "  id=$(printf '%s' \"$line\" | grep -o '\"id\":[0-9]*' | head -n 1 | cut -d: -f2)\n"
                             "  [ -n \"$id\" ] && printf '{\"jsonrpc\":\"2.0\",\"id\":%s,\"error\":{\"code\":-32601,"
                             "\"message\":\"Method not found: initialize\"}}\\n' \"$id\"\n"
                             "done\n";
  fs::permissions(refusing, fs::perms::owner_all);
  testing::HeadlessChild child(home);
  int id = 0;
  const auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  const struct {
    const char* name;
    std::string command;
    const char* said;
  } cases[] = {{"echoing", "/bin/cat", ""}, {"refusing", refusing.string(), "Method not found: initialize"}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const Json added = invoke("mcp:add", {{"name", item.name}, {"transport", "stdio"}, {"command", item.command}});
    ASSERT_EQ(added["ok"].value("success", false), true) << added;
    const std::string server = added["ok"]["server"].value("id", "");
    const Json tested = invoke("mcp:test", {{"serverId", server}});
    const std::string said = tested.contains("error") ? tested.value("error", "") : tested["ok"].value("message", "");
    EXPECT_FALSE(tested.contains("ok") && tested["ok"].value("success", false)) << "counted as connected: " << tested;
    EXPECT_NE(said.find("did not answer the handshake as an MCP server"), std::string::npos) << tested;
    EXPECT_NE(said.find(item.said), std::string::npos) << tested;
    const Json sessions = invoke("mcp:sessions", nullptr);
    EXPECT_EQ(sessions.dump().find(server), std::string::npos) << "a session stays: " << sessions;
  }
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::mcp
