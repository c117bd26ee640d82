/*
 * Checks how local MCP config files are found and turned into server records, and how the
 * environment of a stdio server is described. Discovery depends on the working folder and the home
 * folders, so the first test writes its files under a temporary home and moves into a project
 * folder before it asks. The second test needs no files and works on a record built by hand.
 */
#include "mcp/local_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

void write_local_config(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Runs in `folder` as the working folder, restoring the previous one afterwards.
class WorkingFolder {
 public:
  // The working folder belongs to the whole process, so the old one is saved before the change and
  // put back by the destructor, even when a failed ASSERT leaves the test early.
  explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(LocalMcpConfig, DiscoversFilesInOrderAndReadsEntries) {
  testing::TempHome home;
  const auto project = home.root() / "project";
  write_local_config(project / ".mcp.json", R"({"mcpServers": {
      "zeta.tool": {"command": "npx", "args": ["-y", 3, "pkg"], "env": {"A": "1", "B": 2}, "enabled": "false"},
      "alpha": {"url": null, "command": "x", "oauth": {"vantor": {}}},
      "": 7}})");
  // A file with no servers and one that is not JSON yield no source, so four files written give
  // two sources.
  write_local_config(project / "mcp.json", R"({"mcpServers": {}})");
  write_local_config(home.home() / ".codex" / "mcp.json", "not json");
  write_local_config(home.config() / "Claude" / "claude_desktop_config.json",
                     R"({"mcpServers": {"zeta.tool": {"url": "http://127.0.0.1:1/mcp", "enabled": false}}})");
  // Declared after `home`, so it is destroyed first and the process has left the project folder
  // before the temporary home goes.
  WorkingFolder in_project(project);

  const auto sources = discover_local_mcp_configs();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].first, ".mcp.json");
  const auto& records = sources[0].second;
  // Records come in name order: "", "alpha", "zeta.tool". Even the entry whose value is the number
  // 7 becomes a record, enabled and stdio by default.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id, "mcp-root");  // the empty name
  EXPECT_EQ(records[0].transport, "stdio");
  EXPECT_TRUE(records[0].enabled);
  EXPECT_EQ(records[1].name, "alpha");
  // A null url next to a command still reads as streamable-http, with the url left unset and the
  // command kept.
  EXPECT_EQ(records[1].transport, "streamable-http");
  EXPECT_FALSE(records[1].url.has_value());
  EXPECT_EQ(records[1].command, "x");
  EXPECT_EQ(records[1].oauth, Json({{"vantor", Json::object()}}));
  const auto& zeta = records[2];
  EXPECT_EQ(zeta.id, "mcp-zeta-tool");
  // The text "false" does not disable a server; the boolean false in the second file does.
  EXPECT_TRUE(zeta.enabled);
  // Arguments and environment values that are not strings are left out: 3 and "B": 2 disappear,
  // the rest stays in order.
  EXPECT_EQ(zeta.args, (std::vector<std::string>{"-y", "pkg"}));
  EXPECT_EQ(zeta.env, (std::map<std::string, std::string>{{"A", "1"}}));

  EXPECT_TRUE(sources[1].first.ends_with("Claude/claude_desktop_config.json"));
  ASSERT_EQ(sources[1].second.size(), 1u);
  // The same id may appear in two sources; discovery reports both and does not merge them.
  EXPECT_EQ(sources[1].second[0].id, "mcp-zeta-tool");
  EXPECT_FALSE(sources[1].second[0].enabled);
  EXPECT_EQ(sources[1].second[0].url, "http://127.0.0.1:1/mcp");
}

TEST(LocalMcpConfig, StdioEnvironmentDescription) {
  testing::TempHome home;
  runtime_records::McpServerRecord record;
  record.transport = "sse";
  // Only a stdio server has a process environment to describe, so an sse record gives nothing.
  EXPECT_FALSE(mcp_stdio_effective_environment_metadata(record).has_value());
  record.transport = "stdio";
  record.command = "node";
  record.env = std::map<std::string, std::string>{{"PATH", "/opt/tools/bin"}};
  const auto described = mcp_stdio_effective_environment_metadata(record);
  ASSERT_TRUE(described.has_value());
  EXPECT_TRUE((*described)["args"].is_null());
  EXPECT_EQ((*described)["command"], "node");
  // The record's own PATH decides the preview: its single folder is the whole list.
  EXPECT_EQ((*described)["effectiveEnvironment"]["effectivePathPreview"], Json::array({"/opt/tools/bin"}));
  EXPECT_TRUE((*described)["hostShell"].contains("loginShellLoaded"));
}

}  // namespace
}  // namespace vantor::mcp
