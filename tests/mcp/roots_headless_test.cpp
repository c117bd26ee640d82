// The folders of the workspace the user lets a server see, through the real program:
// the reference filesystem server keeps the folders of its command line until the user
// gives it one, then lists only what it was given, and follows every later change; a
// server that asks for roots hears exactly the chosen folders, none when there are none.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"
#include "mcp/roots.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RootsChannels {
 public:
  explicit RootsChannels(const testing::TempHome& home) : child_(home) {}

  Json invoke(const std::string& channel, const Json& payload) {
    Json answer = child_.request(++next_id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    answer.erase("id");
    return answer;
  }
  Json ok(const std::string& channel, const Json& payload) {
    Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.contains("ok") ? answer["ok"] : Json();
  }
  // The text of a tool's answer, or the call's error.
  std::string tool_text(const std::string& server, const std::string& tool, const Json& arguments = Json::object()) {
    Json answer = invoke("mcp:call", Json{{"serverId", server},
                                         {"method", "tools/call"},
                                         {"params", {{"name", tool}, {"arguments", arguments}}}});
    if (!answer.contains("ok")) return answer.dump();
    const Json& content = answer["ok"]["response"]["result"]["content"];
    if (!content.is_array() || content.empty()) return answer.dump();
    return content[0].value("text", answer.dump());
  }
  int finish() { return child_.finish(30s); }

 private:
  testing::HeadlessChild child_;
  int next_id_ = 0;
};

// Asks again until the text holds `wanted` (the server takes a new choice in on its own
// time, after it was told): the last text seen.
template <class Ask>
std::string until_contains(Ask ask, const std::string& wanted) {
  std::string text;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    text = ask();
    if (text.find(wanted) != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  return text;
}

TEST(McpRootsHeadless, TheReferenceFilesystemServerSeesOnlyTheFoldersTheUserChose) {
  const fs::path filesystem = test_support::project_root_dir() / ".cache" / "mcp-servers" / "node_modules" /
                              "@modelcontextprotocol" / "server-filesystem" / "dist" / "index.js";
  ASSERT_TRUE(fs::exists(filesystem)) << "run scripts/setup to install the MCP reference servers";
  testing::TempHome home;
  const fs::path shared = fs::canonical(home.tmp()) / "shared";
  fs::create_directories(shared);
  std::ofstream(shared / "note.txt") << "started with\n";

  RootsChannels channels(home);
  channels.ok("mcp:add", Json{{"name", "files"},
                              {"command", "node"},
                              {"args", {filesystem.string(), shared.string()}},
                              {"startupTimeoutMs", 30000}});
  Json roots = channels.ok("mcp:roots", Json{{"serverId", "mcp-files"}});
  const fs::path workspace = roots["workspace"].get<std::string>();
  EXPECT_EQ(roots["folders"], Json::array()) << "a new server sees no folder of the workspace";
  for (const char* folder : {"alpha", "beta"}) fs::create_directories(workspace / folder);
  std::ofstream(workspace / "alpha" / "a.txt") << "alpha text\n";
  fs::create_directory_symlink(shared, workspace / "escape");

  // Offered: the workspace and its folders; a link that leads out of it is not.
  std::vector<std::string> offered;
  const Json offer = channels.ok("mcp:roots", Json{{"serverId", "mcp-files"}});
  for (const Json& choice : offer["choices"]) offered.push_back(choice["relative"]);
  for (const char* folder : {"", "alpha", "beta"}) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), folder), offered.end()) << folder << " in " << offer;
  }
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "escape"), offered.end());

  // No choice: the server keeps the folders it was started with.
  const auto allowed = [&] { return channels.tool_text("mcp-files", "list_allowed_directories"); };
  std::string listed = allowed();
  EXPECT_NE(listed.find(shared.string()), std::string::npos) << listed;

  // Given one folder, it sees that folder only.
  Json set = channels.ok("mcp:set-roots", Json{{"serverId", "mcp-files"}, {"folders", {"alpha"}}});
  EXPECT_EQ(set["folders"], Json::array({(workspace / "alpha").string()}));
  listed = until_contains(allowed, (workspace / "alpha").string());
  EXPECT_NE(listed.find((workspace / "alpha").string()), std::string::npos) << listed;
  EXPECT_EQ(listed.find(shared.string()), std::string::npos) << listed;
  EXPECT_NE(channels.tool_text("mcp-files", "read_text_file", {{"path", (workspace / "alpha" / "a.txt").string()}})
                .find("alpha text"),
            std::string::npos);
  EXPECT_EQ(channels.tool_text("mcp-files", "read_text_file", {{"path", (shared / "note.txt").string()}})
                .find("started with"),
            std::string::npos)
      << "the folder of the command line is still readable";

  // Another folder reaches the connected server as a change it is told of.
  set = channels.ok("mcp:set-roots", Json{{"serverId", "mcp-files"}, {"folders", {(workspace / "beta").string()}}});
  EXPECT_EQ(set["notified"], true) << set;
  listed = until_contains(allowed, (workspace / "beta").string());
  EXPECT_NE(listed.find((workspace / "beta").string()), std::string::npos) << listed;
  EXPECT_EQ(listed.find((workspace / "alpha").string()), std::string::npos) << listed;

  // Folders outside the workspace, by path or through a link, are refused and the choice
  // stays as it was.
  for (const std::string& outside : {shared.string(), std::string("escape"), std::string("../tmp"),
                                     (workspace / "alpha" / "a.txt").string(), std::string("missing")}) {
    Json refused = channels.invoke("mcp:set-roots", Json{{"serverId", "mcp-files"}, {"folders", {"alpha", outside}}});
    ASSERT_TRUE(refused.contains("error")) << outside << ": " << refused;
    EXPECT_NE(refused["error"].dump().find(outside), std::string::npos) << refused;
  }
  Json kept = channels.ok("mcp:roots", Json{{"serverId", "mcp-files"}})["folders"];
  ASSERT_EQ(kept.size(), 1u) << kept;
  EXPECT_EQ(kept[0]["relative"], "beta");
  EXPECT_EQ(channels.ok("mcp:list", Json::object())["servers"][0]["oauth"]["vantor"]["roots"],
            Json::array({(workspace / "beta").string()}));

  // Taking every folder back: the server is started afresh with its own folders again,
  // not left with the last ones it was given.
  set = channels.ok("mcp:set-roots", Json{{"serverId", "mcp-files"}, {"folders", Json::array()}});
  EXPECT_EQ(set["folders"], Json::array());
  listed = allowed();
  EXPECT_NE(listed.find(shared.string()), std::string::npos) << listed;
  EXPECT_EQ(listed.find((workspace / "beta").string()), std::string::npos) << listed;
  EXPECT_EQ(channels.finish(), 0);
}

TEST(McpRootsHeadless, AServerThatAsksHearsExactlyTheChosenFoldersAndNoneWithoutAChoice) {
  testing::TempHome home;
  const fs::path log = home.tmp() / "stub.log";
  RootsChannels channels(home);
  channels.ok("mcp:add", Json{{"name", "asker"},
                              {"command", "node"},
                              {"args", {(test_support::mcp_fixtures_dir() / "stub_mcp_server.js").string(), "normal"}},
                              {"env", {{"MCP_STUB_LOG", log.string()}}}});
  EXPECT_EQ(Json::parse(channels.tool_text("mcp-asker", "roots")), (Json{{"roots", Json::array()}}))
      << "a server the user gave nothing learns nothing of the workspace";
  const fs::path workspace = channels.ok("mcp:roots", Json{{"serverId", "mcp-asker"}})["workspace"].get<std::string>();
  const auto initialize_lines = [&] {
    std::vector<Json> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      Json message = Json::parse(line, nullptr, false);
      if (message.is_object() && message.value("method", "") == "initialize") lines.push_back(message);
    }
    return lines;
  };
  ASSERT_EQ(initialize_lines().size(), 1u);
  EXPECT_FALSE(initialize_lines()[0]["params"]["capabilities"].contains("roots"));

  fs::create_directories(workspace / "notes and drafts");
  channels.ok("mcp:set-roots", Json{{"serverId", "mcp-asker"}, {"folders", {"", "notes and drafts"}}});
  const Json answered = Json::parse(channels.tool_text("mcp-asker", "roots"));
  const fs::path real = fs::canonical(workspace);
  EXPECT_EQ(answered, (Json{{"roots",
                             {{{"name", real.filename().string()}, {"uri", "file://" + real.string()}},
                              {{"name", "notes and drafts"}, {"uri", "file://" + real.string() + "/notes%20and%20drafts"}}}}}))
      << answered;
  // Told of roots by a new handshake, with their changes announced.
  ASSERT_EQ(initialize_lines().size(), 2u);
  EXPECT_EQ(initialize_lines()[1]["params"]["capabilities"]["roots"], (Json{{"listChanged", true}}));

  // A chosen folder that has since become a link out of the workspace is left out.
  fs::remove(workspace / "notes and drafts");
  fs::create_directory_symlink(home.tmp(), workspace / "notes and drafts");
  EXPECT_EQ(Json::parse(channels.tool_text("mcp-asker", "roots"))["roots"].size(), 1u);
  EXPECT_EQ(channels.finish(), 0);
}

// Over streamable HTTP, with the reference server that lists the roots it was given: the
// choice reaches it at the handshake, and a change by the notice on the open session.
TEST(McpRootsHeadless, AStreamableHttpServerHearsTheChoiceAndItsChanges) {
  ASSERT_TRUE(fs::exists(test_support::everything_server_entry())) << "run scripts/setup to install the MCP reference servers";
  const int port = test_support::free_loopback_port();
  auto server = test_support::start_streamable_reference_server(port);
  ASSERT_TRUE(server) << server.error();
  testing::TempHome home;
  RootsChannels channels(home);
  channels.ok("mcp:add", Json{{"name", "everything"},
                              {"transport", "streamable-http"},
                              {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"}});
  const fs::path workspace =
      fs::canonical(channels.ok("mcp:roots", Json{{"serverId", "mcp-everything"}})["workspace"].get<std::string>());
  for (const char* folder : {"drafts", "notes"}) fs::create_directories(workspace / folder);
  const std::string drafts = mcp_file_uri((workspace / "drafts").string());
  const std::string notes = mcp_file_uri((workspace / "notes").string());
  const auto listed = [&] { return channels.tool_text("mcp-everything", "get-roots-list"); };

  ASSERT_EQ(channels.ok("mcp:set-roots", Json{{"serverId", "mcp-everything"}, {"folders", {"drafts"}}})["notified"], false);
  std::string text = until_contains(listed, drafts);
  EXPECT_NE(text.find(drafts), std::string::npos) << text;

  ASSERT_EQ(channels.ok("mcp:set-roots", Json{{"serverId", "mcp-everything"}, {"folders", {"notes"}}})["notified"], true);
  text = until_contains(listed, notes);
  EXPECT_NE(text.find(notes), std::string::npos) << text;
  EXPECT_EQ(text.find(drafts), std::string::npos) << text;
  EXPECT_EQ(channels.finish(), 0);
}

}  // namespace
}  // namespace vantor::mcp
