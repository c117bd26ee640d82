/*
 * Runs two real MCP reference servers behind the program's own channels and checks what comes
 * back. A small wrapper turns each channel call into a numbered request to one child process, so
 * the channel calls in the test act on the same running program. The steps build on each other: a
 * server is added, probed and called, then a second one is probed unsaved, saved and called. The
 * session counts at the end depend on those earlier calls, so adding or moving a step can change
 * them.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::mcp_tools {
namespace {

namespace fs = std::filesystem;

// The published reference servers, installed into the project by scripts/setup (tests
// never download anything).
fs::path reference_server_entry(const std::string& package) {
  // Only joins the path and does not look at the disk, so the caller has to check that the file
  // exists.
  return mcp::test_support::project_root_dir() / ".cache" / "mcp-servers" / "node_modules" / "@modelcontextprotocol" /
         package / "dist" / "index.js";
}

// Drives the real program's channels through its headless JSON-lines loop.
class HeadlessChannels {
 public:
  explicit HeadlessChannels(const testing::TempHome& home) : child_(home) {}

  // The channel's answer: {"ok": value} or {"error": text}.
  Json invoke(const std::string& channel, const Json& payload) {
    // The counter is raised before use, so the first request has id 1 and no id repeats within one
    // object. The 60 second wait is longer than the 30000 ms start-up limit the test gives its
    // server.
    Json answer = child_.request(++next_id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                                 std::chrono::seconds(60));
    // The id only pairs the reply with its request; without it the answer holds just the outcome.
    answer.erase("id");
    return answer;
  }
  // A failed call is recorded without stopping the test and yields a null value. Callers therefore
  // assert on `success` before they read deeper into a result.
  Json ok(const std::string& channel, const Json& payload) {
    Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.contains("ok") ? answer["ok"] : Json();
  }
  int finish() { return child_.finish(std::chrono::seconds(30)); }

 private:
  testing::HeadlessChild child_;
  int next_id_ = 0;
};

// The first text content of a tools/call reply.
std::string first_text(const Json& call_answer) {
  // Indexing a const value does not create missing keys, so the reply must already hold this whole
  // path; callers check `success` first.
  const Json& content = call_answer["response"]["result"]["content"];
  // An empty string makes the caller's search fail with the reply printed, where reading a missing
  // text would throw.
  if (!content.is_array() || content.empty() || !content[0].contains("text")) return "";
  return content[0]["text"].get<std::string>();
}

TEST(McpChannelsHeadless, ReferenceServersAreAddedTestedAndCalledThroughTheProgram) {
  const fs::path everything = reference_server_entry("server-everything");
  const fs::path filesystem = reference_server_entry("server-filesystem");
  for (const fs::path& entry : {everything, filesystem}) {
    ASSERT_TRUE(fs::exists(entry)) << "The MCP reference server is not installed at " << entry.string()
                                   << "; run scripts/setup to install it.";
  }
  testing::TempHome home;
  // `canonical` needs an existing path, so it resolves the temp folder first and the new folder
  // name is appended afterwards. The server argument and the file path requested later then share
  // one resolved spelling.
  const fs::path shared = fs::canonical(home.tmp()) / "shared";
  fs::create_directories(shared);
  // The unnamed stream closes at the end of this statement, so the note is fully written before a
  // server can read it.
  std::ofstream(shared / "note.txt") << "notes for the filesystem server\n";

  HeadlessChannels channels(home);
  Json added = channels.ok("mcp:add", Json{{"name", "everything"},
                                           {"command", "node"},
                                           {"args", {everything.string(), "stdio"}},
                                           {"startupTimeoutMs", 30000}});
  // The id is the name with a prefix, `everything` becoming `mcp-everything`; the resource listing
  // below reaches the same server by the bare name.
  EXPECT_EQ(added["server"]["id"], "mcp-everything");

  Json probe = channels.ok("mcp:test", Json{{"serverId", "mcp-everything"}});
  ASSERT_EQ(probe["success"], true) << probe;
  EXPECT_EQ(probe["message"], "连接成功");
  EXPECT_GT(probe["session"]["toolCount"].get<int>(), 0);

  // The server sends notifications between replies; each call still gets its own reply.
  for (const std::string text : {"hello from vantor", "and again"}) {
    Json echoed = channels.ok("mcp:call", Json{{"serverId", "mcp-everything"},
                                              {"method", "tools/call"},
                                              {"params", {{"name", "echo"}, {"arguments", {{"message", text}}}}}});
    ASSERT_EQ(echoed["success"], true) << echoed;
    // A search, not an equality check, because the server may put words of its own around the
    // echoed message.
    EXPECT_NE(first_text(echoed).find(text), std::string::npos) << echoed;
  }
  Json resources = channels.ok("mcp:list-resources", Json{{"serverId", "everything"}});
  ASSERT_EQ(resources["success"], true) << resources;
  EXPECT_TRUE(resources["response"]["result"]["resources"].is_array()) << resources;

  // The user may test a configuration before saving it.
  Json unsaved = {{"id", "files"},
                  {"name", "files"},
                  {"enabled", true},
                  {"transport", "stdio"},
                  {"command", "node"},
                  {"args", {filesystem.string(), shared.string()}}};
  Json files_probe = channels.ok("mcp:test", Json{{"server", unsaved}});
  ASSERT_EQ(files_probe["success"], true) << files_probe;
  // Still one saved server: probing `files` from an inline record did not add it to the list.
  EXPECT_EQ(channels.ok("mcp:list", Json::object())["servers"].size(), 1u);

  ASSERT_EQ(channels.ok("mcp:save", Json{{"server", unsaved}})["mode"], "upsert");
  Json tools = channels.ok("mcp:list-tools", Json{{"serverId", "files"}});
  ASSERT_EQ(tools["success"], true) << tools;
  bool reads_text = false;
  for (const Json& tool : tools["response"]["result"]["tools"]) reads_text = reads_text || tool["name"] == "read_text_file";
  EXPECT_TRUE(reads_text) << tools;
  Json read = channels.ok("mcp:call", Json{{"serverId", "files"},
                                          {"method", "tools/call"},
                                          {"params", {{"name", "read_text_file"},
                                                      {"arguments", {{"path", (shared / "note.txt").string()}}}}}});
  ASSERT_EQ(read["success"], true) << read;
  EXPECT_NE(first_text(read).find("notes for the filesystem server"), std::string::npos) << read;

  Json sessions = channels.ok("mcp:sessions", Json::object());
  // Two sessions for two servers, although each was contacted several times.
  EXPECT_EQ(sessions["sessions"].size(), 2u) << sessions;
  EXPECT_EQ(channels.ok("mcp:disconnect-all", Json::object())["disconnected"], 2);
  EXPECT_EQ(channels.finish(), 0);
}

}  // namespace
}  // namespace vantor::commands::mcp_tools
