/*
 * Checks the plugin store's id rules, index file, data folders, path removal and summaries against
 * real files under a temporary home. A test that touches the disk builds its own PluginWorld,
 * hands that world's state or paths to the store functions, and then looks at the results on disk,
 * so no test depends on files left by another. The index tests go through load, write and update
 * on one index.json, while the summary test compares a readable manifest with a missing one.
 */
#include "plugin/plugin_store.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/plugin_test_support.h"

namespace vantor::plugin {
namespace {

namespace fs = std::filesystem;
using plugin_testing::PluginWorld;
using plugin_testing::read_file;
using plugin_testing::write_file;

// Version 1.0.0 and capability mcp.server differ from the 2.0 and ui.home of the manifest in the
// summary test, so a value there tells whether it came from the entry or from the manifest.
OrveltPluginIndexEntry sample_entry(std::string root) {
  OrveltPluginIndexEntry entry;
  entry.enabled = true;
  entry.active_version = "1.0.0";
  entry.marketplace = "local";
  entry.installed_at = "1000";
  entry.updated_at = "2000";
  entry.root = std::move(root);
  entry.granted_capabilities = {"mcp.server"};
  return entry;
}

TEST(PluginIds, SegmentsAndIds) {
  struct Case {
    std::string id, error;
  };
  // The expected texts pin down the parsing. "a@b@local" must fail on its name, which fits a split
  // at the last "@" into "a@b" and "local". A blank marketplace counts as empty, yet " a@local" is
  // refused rather than trimmed.
  const std::vector<Case> cases = {
      {"tool-1@my_market", ""},
      {"tool", "plugin id must use `<name>@<marketplace>`"},
      {"@local", "plugin name must not be empty"},
      {"tool@ ", "plugin marketplace must not be empty"},
      {"my tool@local", "plugin name only allows ASCII letters, digits, `-`, and `_`"},
      {"a.b@local", "plugin name only allows ASCII letters, digits, `-`, and `_`"},
      {"é@local", "plugin name only allows ASCII letters, digits, `-`, and `_`"},
      {"a@b@local", "plugin name only allows ASCII letters, digits, `-`, and `_`"},
      {" a@local", "plugin name only allows ASCII letters, digits, `-`, and `_`"},
  };
  for (const Case& c : cases) {
    auto checked = validate_plugin_id(c.id);
    // A valid id maps to an empty string, so one comparison covers both the accepted id and the
    // exact wording of each refusal.
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.error) << c.id;
  }
}

TEST(PluginIndexFile, LoadingIsForgivingAndWritingIsCanonical) {
  PluginWorld world;
  // The first load on a fresh home succeeds with no plugins and creates the folder, but must not
  // create index.json.
  auto empty = load_orvelt_plugin_index(world.state);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->plugins.empty());
  EXPECT_TRUE(fs::is_directory(world.plugins_root()));
  EXPECT_FALSE(fs::exists(world.plugins_root() / "index.json"));

  const fs::path file = world.plugins_root() / "index.json";
  struct Case {
    std::string text;
    std::size_t plugins;
  };
  // The two capability lists are left out here. Loading accepts that, and the rewrite further down
  // shows them as empty arrays.
  const std::string entry = R"({"enabled": true, "activeVersion": "1", "marketplace": "local",
      "installedAt": "1", "updatedAt": "2", "root": "/r"})";
  // Version 7 keeps its plugin and is reported as 1. A missing or negative version, an incomplete
  // entry or plain text gives an empty index instead of an error. In the last case the malformed
  // "b@local" also costs the valid "a@local", so the count is 0, not 1.
  for (const Case& c : {Case{R"({"schemaVersion": 7, "plugins": {"a@local": )" + entry + "}}", 1},
                        Case{R"({"plugins": {"a@local": )" + entry + "}}", 0},
                        Case{R"({"schemaVersion": 1, "plugins": {"a@local": {"enabled": true}}})", 0},
                        Case{R"({"schemaVersion": -1})", 0}, Case{"not json", 0},
                        Case{R"({"schemaVersion": 1, "plugins": {"a@local": )" + entry +
                                 R"(, "b@local": ["true"]}})",
                             0}}) {
    write_file(file, c.text);
    auto index = load_orvelt_plugin_index(world.state);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->schema_version, 1u) << c.text;
    EXPECT_EQ(index->plugins.size(), c.plugins) << c.text;
  }

  // The loop's last text loads as an empty index, so a usable file is put back before the write is
  // tested.
  write_file(file, R"({"schemaVersion": 7, "plugins": {"a@local": )" + entry + "}}");
  auto index = load_orvelt_plugin_index(world.state);
  ASSERT_TRUE(write_orvelt_plugin_index(world.state, *index));
  // The exact text fixes sorted keys, two-space indents, no final newline, and version 1 although
  // 7 was read.
  EXPECT_EQ(read_file(file),
            "{\n  \"plugins\": {\n    \"a@local\": {\n      \"activeVersion\": \"1\",\n"
            "      \"approvalRequired\": [],\n      \"enabled\": true,\n      \"grantedCapabilities\": [],\n"
            "      \"installedAt\": \"1\",\n      \"marketplace\": \"local\",\n      \"root\": \"/r\",\n"
            "      \"updatedAt\": \"2\"\n    }\n  },\n  \"schemaVersion\": 1\n}");
  // Only the index itself is left in the folder: the temporary file was renamed away.
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(world.plugins_root())) names.push_back(item.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"index.json"});
}

// Eight writers with five rounds add 40 distinct keys. If one update read the index before another
// saved and then wrote its own copy, the other's entry would be lost and the count would fall
// below 40.
TEST(PluginIndexFile, OverlappingUpdatesKeepEveryEntry) {
  PluginWorld world;
  constexpr int kWriters = 8;
  constexpr int kRounds = 5;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    // The writer number is copied because the loop variable changes while the threads run. The
    // world is captured by reference, which holds because the threads are joined before it is
    // destroyed.
    writers.emplace_back([&, writer] {
      for (int round = 0; round < kRounds; ++round) {
        auto updated = update_orvelt_plugin_index(world.state, [&](OrveltPluginIndex& index) -> Result<bool> {
          index.plugins[fmt::format("p{}x{}@local", writer, round)] = sample_entry("/r");
          return true;
        });
        EXPECT_TRUE(updated) << updated.error();
      }
    });
  }
  for (auto& thread : writers) thread.join();
  EXPECT_EQ(load_orvelt_plugin_index(world.state)->plugins.size(), std::size_t{kWriters * kRounds});
}

TEST(PluginDataFolders, NamedAfterTheIdAndStable) {
  PluginWorld world;
  auto first = plugin_data_dir_for_id(world.state, "tool-1@my_market");
  ASSERT_TRUE(first) << first.error();
  // The "@" turns into two underscores, while the hyphen and the single underscore of the id stay
  // as they are.
  EXPECT_EQ(*first, world.plugins_root() / "data" / "tool-1__my_market");
  EXPECT_TRUE(fs::is_directory(*first));
  // Asking again, now that the folder exists, must succeed with the same path.
  EXPECT_EQ(*plugin_data_dir_for_id(world.state, "tool-1@my_market"), *first);
  EXPECT_EQ(plugin_data_dir_for_id(world.state, "../x").error().message(), "plugin id must use `<name>@<marketplace>`");
}

TEST(PluginRemovePath, FoldersFilesLinksAndMissingPaths) {
  PluginWorld world;
  const fs::path tree = world.work("tree");
  write_file(tree / "a" / "b.txt", "b");
  const fs::path kept = world.work("kept");
  write_file(kept / "k.txt", "k");
  fs::create_directory_symlink(kept, world.work("link"));

  // A path that does not exist counts as removed, so callers need no check beforehand.
  EXPECT_TRUE(remove_path_if_exists(world.work("missing")));
  EXPECT_TRUE(remove_path_if_exists(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(remove_path_if_exists(world.work("link")));
  // symlink_status looks at the link itself. A plain exists() follows it, and would also be false
  // for a leftover link whose target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(world.work("link"))));
  EXPECT_TRUE(fs::exists(kept / "k.txt"));
}

TEST(PluginSummary, FromTheManifestOrFromTheEntry) {
  PluginWorld world;
  const fs::path root = world.work("weather");
  // The blank displayName must fall back to the name. One widget and one sidebar section add up to
  // the home_widgets count of 2, and the UI slots come back sorted although "settings" is written
  // first.
  write_file(root / "plugin.json",
             R"({"name": "weather", "version": "2.0", "description": "d", "skills": "./skills",
                 "ui": {"settings": "./s.html", "home": "./h.html"},
                 "interface": {"displayName": "   "},
                 "permissions": {"capabilities": ["ui.home"]},
                 "home": {"widgets": [{"id": "w", "kind": "list", "title": "T"}],
                          "sidebarSections": [{"id": "s", "kind": "list", "title": "T"}],
                          "quickActions": [{"id": "q", "label": "Q"}]}})");
  OrveltPluginSummary loaded = orvelt_plugin_summary(world.state, "weather@local", sample_entry(root.string()));
  EXPECT_FALSE(loaded.error) << *loaded.error;
  EXPECT_EQ(loaded.display_name, "weather");
  EXPECT_EQ(loaded.version, "2.0");
  EXPECT_EQ(loaded.ui_slots, (std::vector<std::string>{"home", "settings"}));
  EXPECT_EQ(loaded.skills_path, (root / "skills").string());
  EXPECT_FALSE(loaded.mcp_servers_path);
  EXPECT_EQ(loaded.home_widgets, 2u);
  EXPECT_EQ(loaded.home_quick_actions, 1u);
  EXPECT_EQ(loaded.capabilities, std::vector<std::string>{"ui.home"});
  EXPECT_EQ(loaded.data_dir, (world.plugins_root() / "data" / "weather__local").string());

  // A root without a manifest still gives a summary: the error is set, the name comes from the id,
  // and the version and capabilities come from the index entry.
  OrveltPluginSummary missing =
      orvelt_plugin_summary(world.state, "weather@local", sample_entry(world.work("gone").string()));
  EXPECT_EQ(missing.error, "missing .vantor-plugin/plugin.json");
  EXPECT_EQ(missing.name, "weather");
  EXPECT_EQ(missing.display_name, "weather");
  EXPECT_EQ(missing.version, "1.0.0");
  EXPECT_EQ(missing.capabilities, std::vector<std::string>{"mcp.server"});
  Json value = plugin_summary_value(missing);
  EXPECT_EQ(value["description"], nullptr);
  EXPECT_EQ(value["error"], "missing .vantor-plugin/plugin.json");
  EXPECT_FALSE(value.contains("packageSha256"));
}

}  // namespace
}  // namespace vantor::plugin
