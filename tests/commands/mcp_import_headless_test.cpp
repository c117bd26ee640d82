#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

// Importing the MCP servers other tools on this machine keep, through the real program:
// the configuration files lie where those tools keep them inside the test's home.
namespace vantor::commands::mcp_tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Json invoke(testing::HeadlessChild& child, int id, const std::string& channel) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", Json::object()}}, 30s);
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json::object());
}

Json server_named(const Json& servers, const std::string& name) {
  for (const Json& server : servers) {
    if (server.value("name", "") == name) return server;
  }
  return Json();
}

// Servers the user added by hand stay; a server of the same name takes the import's
// connection (command, arguments, address) but keeps the user's id, switch and
// settings; a repeated import of unchanged files changes nothing.
TEST(McpImportLocalHeadless, MergesFoundServersIntoTheOnesTheUserAdded) {
  testing::TempHome home;
  const Json mine = {{"id", "mcp-mine"},     {"name", "mine"},   {"enabled", true},
                     {"transport", "stdio"}, {"command", "my-tool"}, {"args", {"--serve"}}};
  const Json settings = {{"vantor", {{"approvalMode", "always"}, {"toolTimeoutMs", 9000}}}};
  const Json github = {{"id", "gh-by-hand"}, {"name", "github"},        {"enabled", false},
                       {"transport", "stdio"}, {"command", "old-github"}, {"oauth", settings}};
  fs::create_directories(home.config() / "Vantor");
  std::ofstream(home.config() / "Vantor" / "vantor-state.json")
      << Json{{"mcpServers", Json::array({mine, github})}}.dump();
  fs::create_directories(home.home() / ".codex");
  std::ofstream(home.home() / ".codex" / "mcp.json") << Json{
      {"mcpServers",
       {{"github", {{"command", "npx"}, {"args", {"-y", "@scope/server-github@1.2.0"}}}},
        {"remote", {{"url", "http://127.0.0.1:9/mcp"}}}}}}
                                                             .dump();

  testing::HeadlessChild child(home);
  const Json imported = invoke(child, 1, "mcp:import-local");
  EXPECT_EQ(imported.value("total", -1), 2) << imported;
  EXPECT_EQ(imported.value("imported", -1), 2) << imported;
  const Json servers = imported.value("servers", Json::array());
  ASSERT_EQ(servers.size(), 3u) << servers;
  const Json kept = server_named(servers, "mine");
  for (const char* key : {"id", "enabled", "transport", "command", "args"}) EXPECT_EQ(kept[key], mine[key]) << key;
  const Json updated = server_named(servers, "github");
  EXPECT_EQ(updated.value("id", ""), "gh-by-hand") << updated;
  EXPECT_EQ(updated.value("enabled", true), false) << updated;
  EXPECT_EQ(updated.value("command", ""), "npx") << updated;
  EXPECT_EQ(updated.value("args", Json()), Json({"-y", "@scope/server-github@1.2.0"})) << updated;
  EXPECT_EQ(updated.value("oauth", Json()), settings) << updated;
  const Json remote = server_named(servers, "remote");
  EXPECT_EQ(remote.value("url", ""), "http://127.0.0.1:9/mcp") << remote;
  EXPECT_EQ(remote.value("transport", ""), "streamable-http") << remote;

  const Json again = invoke(child, 2, "mcp:import-local");
  EXPECT_EQ(again.value("total", -1), 2) << again;
  EXPECT_EQ(again.value("imported", -1), 0) << again;
  EXPECT_EQ(again.value("servers", Json()), servers);
  EXPECT_EQ(invoke(child, 3, "mcp:list").value("servers", Json()), servers);
  EXPECT_EQ(child.finish(30s), 0);
}

// A found server takes over only what its file describes: an entry without arguments, an
// environment or a working folder leaves the ones set up here (such as a token the user
// entered), and one that names them replaces them. Both survive a restart.
TEST(McpImportLocalHeadless, AFoundServerKeepsWhatItsFileDoesNotDescribe) {
  testing::TempHome home;
  const Json stored_env = {{"GITHUB_TOKEN", "ghp_usersOwnToken123"}};
  auto by_hand = [&](const std::string& name) {
    return Json{{"id", "mcp-" + name},   {"name", name},          {"enabled", true},
                {"transport", "stdio"},  {"command", "old-" + name}, {"args", {"--by-hand"}},
                {"env", stored_env},     {"cwd", "/srv/by-hand"}};
  };
  fs::create_directories(home.config() / "Vantor");
  std::ofstream(home.config() / "Vantor" / "vantor-state.json")
      << Json{{"mcpServers", Json::array({by_hand("github"), by_hand("notes")})}}.dump();
  const Json notes_env = {{"NOTES_DIR", "/data/notes"}};
  fs::create_directories(home.home() / ".codex");
  std::ofstream(home.home() / ".codex" / "mcp.json") << Json{
      {"mcpServers",
       {{"github", {{"command", "npx"}}},
        {"notes", {{"command", "notes-mcp"}, {"args", {"--serve"}}, {"env", notes_env}, {"cwd", "/data"}}}}}}
                                                             .dump();
  struct Case {
    std::string name;
    Json command, args, env, cwd;
  };
  const Case cases[] = {
      {"github", "npx", {"--by-hand"}, stored_env, "/srv/by-hand"},
      {"notes", "notes-mcp", {"--serve"}, notes_env, "/data"},
  };
  const auto expect_cases = [&](const Json& servers, const char* when) {
    for (const Case& c : cases) {
      const Json server = server_named(servers, c.name);
      EXPECT_EQ(server.value("command", Json()), c.command) << when << " " << c.name;
      EXPECT_EQ(server.value("args", Json()), c.args) << when << " " << c.name;
      EXPECT_EQ(server.value("env", Json()), c.env) << when << " " << c.name;
      EXPECT_EQ(server.value("cwd", Json()), c.cwd) << when << " " << c.name;
    }
  };
  {
    testing::HeadlessChild child(home);
    const Json imported = invoke(child, 1, "mcp:import-local");
    EXPECT_EQ(imported.value("imported", -1), 2) << imported;
    expect_cases(imported.value("servers", Json::array()), "answer");
    EXPECT_EQ(child.finish(30s), 0);
  }
  const Json saved = Json::parse(std::ifstream(home.config() / "Vantor" / "vantor-state.json"));
  expect_cases(saved.value("mcpServers", Json::array()), "store file");
  testing::HeadlessChild child(home);
  expect_cases(invoke(child, 1, "mcp:list").value("servers", Json::array()), "after a restart");
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::mcp_tools
