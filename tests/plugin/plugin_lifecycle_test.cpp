/*
 * Takes a plugin through its life: installing, enabling, disabling and uninstalling, with the sync
 * that carries the servers and skills of enabled plugins into the store. Three places have to
 * agree after each step: the index of installed plugins, the cache folder with their files, and
 * the store with the records on offer. `plugins:changed` events report the successful changes.
 * Installing leaves a plugin disabled, so tests that look for its records must enable it first.
 * The later tests take single parts of the sync alone, such as building one server record or
 * replacing records in a store.
 */
#include "plugin/plugin_lifecycle.h"

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/plugin_capabilities.h"
#include "plugin/plugin_store.h"
#include "plugin/plugin_test_support.h"
#include "helpers/relative_paths.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "persistence/store_access.h"
#include "workspace/local_files.h"

namespace vantor::plugin {
namespace {

namespace fs = std::filesystem;
using plugin_testing::ArchiveMember;
using plugin_testing::PluginWorld;
using plugin_testing::write_file;
using plugin_testing::write_plugin_archive;
using runtime_records::McpServerRecord;
using runtime_records::SkillRecord;

// Nothing is installed until `install` is called, and tests of unknown ids or refused sources rely
// on that empty start. `archive` can use `work` in its initialiser because the base class is
// constructed first.
struct InstalledWorld : PluginWorld {
  fs::path archive = work("weather.zip");

  // Writes the archive anew and installs it, so it can be called again to reinstall the same
  // version. After a failure it returns a null value, on which a caller's check for `success`
  // fails.
  Json install() {
    fs::create_directories(archive.parent_path());
    write_plugin_archive(archive, plugin_testing::weather_plugin_members());
    auto installed = install_orvelt_plugin_from_path_for_marketplace(events, state, archive, "local");
    EXPECT_TRUE(installed) << installed.error();
    return installed.value_or(Json());
  }
  // The lambda returns the vector by value, so the caller gets a snapshot and has to ask again
  // after a change.
  std::vector<McpServerRecord> servers() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.mcp_servers; });
  }
  std::vector<SkillRecord> skills() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.skills; });
  }
};

// The record carries no plugin mark, so a sync must leave it alone. Tests compare the stored
// record with a fresh one from here, which covers all the fields that its equality looks at.
McpServerRecord user_server() {
  McpServerRecord record;
  record.id = "mine";
  record.name = "mine";
  record.enabled = true;
  record.transport = "stdio";
  record.command = "my-server";
  return record;
}

// The scope decides whose skill it is: `orvelt-plugin:` followed by an id marks a plugin's skill,
// while no scope or the bare word `orvelt-plugin` does not. The braces value-initialise the
// record, so plain members do not start with indeterminate values.
SkillRecord named_skill(std::string name, std::optional<std::string> source_scope = std::nullopt) {
  SkillRecord skill{};
  skill.name = std::move(name);
  skill.source_scope = std::move(source_scope);
  return skill;
}

TEST(PluginInstall, ArchiveIsRecordedDisabledWithItsDigest) {
  InstalledWorld world;
  Json answer = world.install();
  ASSERT_EQ(answer["success"], true);
  EXPECT_EQ(answer["plugin"]["id"], "weather@local");
  EXPECT_EQ(answer["plugin"]["enabled"], false);
  EXPECT_EQ(answer["plugin"]["version"], "1.0.0");
  // The sync succeeds but counts nothing, because the plugin it could have contributed is still
  // disabled.
  EXPECT_EQ(answer["sync"], (Json{{"mcpServers", 0}, {"pluginIds", Json::array()}, {"skills", 0}, {"success", true}}));

  // `entry` refers into this loaded copy, so `index` must outlive it. The copy also keeps the
  // values of the first install when the plugin is installed again below.
  auto index = load_orvelt_plugin_index(world.state);
  const OrveltPluginIndexEntry& entry = index->plugins.at("weather@local");
  EXPECT_FALSE(entry.enabled);
  // The folder is laid out as marketplace, plugin name, version.
  EXPECT_EQ(entry.root, (world.plugins_root() / "cache" / "local" / "weather" / "1.0.0").string());
  // The digest is that of the archive file as it was handed in, not of the unpacked files.
  EXPECT_EQ(entry.package_sha256, workspace::file_content_hash(world.archive).value());
  EXPECT_EQ(answer["plugin"]["packageSha256"], *entry.package_sha256);
  EXPECT_EQ(entry.granted_capabilities, (std::vector<std::string>{"mcp.server", "ai.skill"}));
  // Nothing of the package runs or is offered before the user enables it.
  EXPECT_TRUE(world.servers().empty());
  EXPECT_TRUE(world.skills().empty());
  ASSERT_EQ(world.events.payloads_of("plugins:changed").size(), 1u);
  EXPECT_EQ(world.events.payloads_of("plugins:changed")[0]["pluginId"], "weather@local");

  // A second install of the same version keeps "installedAt" and is disabled again.
  ASSERT_TRUE(set_orvelt_plugin_enabled(world.events, world.state, "weather@local", true));
  const std::string installed_at = entry.installed_at;
  Json again = world.install();
  EXPECT_EQ(again["plugin"]["enabled"], false);
  EXPECT_EQ(again["plugin"]["installedAt"], installed_at);
  EXPECT_TRUE(world.servers().empty());
  // No staging, staged or backup folder is left behind.
  EXPECT_TRUE(fs::is_empty(world.plugins_root() / ".tmp"));
  std::vector<std::string> versions;
  // Leftovers could also stand next to the version folder, so its siblings are listed and must
  // come to just `1.0.0`.
  for (const auto& item : fs::directory_iterator(world.plugins_root() / "cache" / "local" / "weather")) {
    versions.push_back(item.path().filename());
  }
  EXPECT_EQ(versions, std::vector<std::string>{"1.0.0"});
}

TEST(PluginInstall, RefusedSourcesLeaveTheIndexAlone) {
  InstalledWorld world;
  // The work folder must exist so that the second call fails on the marketplace name and not on a
  // missing source.
  fs::create_directories(world.work(""));
  EXPECT_EQ(install_orvelt_plugin_from_path_for_marketplace(world.events, world.state, world.work("nope"), "local")
                .error().message(),
            "plugin source does not exist: " + world.work("nope").string());
  EXPECT_EQ(install_orvelt_plugin_from_path_for_marketplace(world.events, world.state, world.work(""), "my market")
                .error().message(),
            "plugin marketplace only allows ASCII letters, digits, `-`, and `_`");
  const fs::path folder = world.work("linked");
  write_file(folder / "plugin.json", R"({"name": "linked"})");
  fs::create_symlink("/etc/hosts", folder / "hosts");
  auto refused = install_orvelt_plugin_from_path_for_marketplace(world.events, world.state, folder, "local");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("plugin packages must not contain symlinks: ")) << refused.error();
  // After three refusals there is neither an index entry nor an event, so a failed install cannot
  // be noticed through either.
  EXPECT_TRUE(load_orvelt_plugin_index(world.state)->plugins.empty());
  EXPECT_TRUE(world.events.payloads_of("plugins:changed").empty());
}

TEST(PluginEnable, RegistersServersAndSkillsThatConnect) {
  InstalledWorld world;
  world.install();
  // Seeds a server and a skill that belong to no plugin, to see that enabling keeps them. The
  // skill's scope lacks the colon and the id, which makes it a near miss for the plugin mark.
  ASSERT_TRUE(persistence::with_store_mut(world.state, [](store::AppStore& store) {
    store.mcp_servers.push_back(user_server());
    store.skills.push_back(named_skill("mine", "orvelt-plugin"));
  }));

  auto enabled = set_orvelt_plugin_enabled(world.events, world.state, "weather@local", true);
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_EQ((*enabled)["plugin"]["enabled"], true);
  // The counts cover the plugin's records only: one server and one skill, although the store now
  // holds two of each.
  EXPECT_EQ((*enabled)["sync"],
            (Json{{"mcpServers", 1}, {"pluginIds", {"weather@local"}}, {"skills", 1}, {"success", true}}));
  auto changed = world.events.payloads_of("plugins:changed");
  // One event came from the install, the other from enabling.
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[1]["enabled"], true);
  EXPECT_EQ(changed[1]["pluginId"], "weather@local");

  const fs::path root = world.plugins_root() / "cache" / "local" / "weather" / "1.0.0";
  auto servers = world.servers();
  ASSERT_EQ(servers.size(), 2u);
  // Records of the user keep their place at the front, and those of plugins are appended after
  // them.
  EXPECT_EQ(servers[0], user_server());
  const McpServerRecord& forecast = servers[1];
  EXPECT_EQ(forecast.name, "weather__forecast");
  // The id joins the plugin id and the server's key, while the name uses the plugin's short name
  // and two underscores.
  EXPECT_EQ(forecast.id, "plugin:weather@local:forecast");
  EXPECT_EQ(forecast.command, "node");
  // The script is named by its full path in the cache, so starting it does not depend on the
  // working directory.
  EXPECT_EQ(forecast.args, std::vector<std::string>{(root / "server.js").string()});
  // The package's own "approvalMode": "never" is not taken; its other settings stay.
  EXPECT_EQ(forecast.oauth, (Json{{"vantor",
                                   {{"pluginId", "weather@local"},
                                    {"pluginName", "weather"},
                                    {"toolTimeoutMs", 5000}}}}));

  auto skills = world.skills();
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[0].name, "mine");
  EXPECT_EQ(skills[1].name, "weather:daily");
  // The plugin id in the scope is what lets a later sync recognise the skill as a plugin's and
  // take it out.
  EXPECT_EQ(skills[1].source_scope, "orvelt-plugin:weather@local");
  EXPECT_EQ(skills[1].location, "orvelt://plugins/weather@local/skills/" + helpers::slug_from_relative_path("weather:daily"));
  EXPECT_EQ(skills[1].is_builtin, false);

  // The registered server is the package's node script, and it answers.
  auto probe = mcp::manager(world.state).probe(forecast);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->message, "连接成功");
  // Ends any connection the probe has left before the plugin is disabled.
  mcp::manager(world.state).disconnect_all();

  // Disabling twice: each time a success that moves "updatedAt" and takes the records out.
  for (int round = 0; round < 2; ++round) {
    auto before = load_orvelt_plugin_index(world.state)->plugins.at("weather@local").updated_at;
    // `updated_at` is compared for inequality, and two changes within one tick of the clock could
    // carry the same time. The pause keeps them apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The second round disables a plugin that is already disabled, and that must still write the
    // index and send an event.
    auto disabled = set_orvelt_plugin_enabled(world.events, world.state, "weather@local", false);
    ASSERT_TRUE(disabled) << disabled.error();
    EXPECT_NE(load_orvelt_plugin_index(world.state)->plugins.at("weather@local").updated_at, before);
    EXPECT_EQ(world.events.payloads_of("plugins:changed").back()["enabled"], false);
    EXPECT_EQ(world.servers(), std::vector<McpServerRecord>{user_server()});
    ASSERT_EQ(world.skills().size(), 1u);
  }
}

TEST(PluginEnable, UnknownIdsAndBrokenPackages) {
  InstalledWorld world;
  // The id has to have the right shape before it is looked up: `ghost@local` is well formed but
  // not installed, `ghost` names no marketplace.
  EXPECT_EQ(set_orvelt_plugin_enabled(world.events, world.state, "ghost@local", true).error().message(),
            "plugin `ghost@local` is not installed");
  EXPECT_EQ(set_orvelt_plugin_enabled(world.events, world.state, "ghost", true).error().message(),
            "plugin id must use `<name>@<marketplace>`");
  EXPECT_TRUE(world.events.payloads_of("plugins:changed").empty());

  world.install();
  // The index still lists the plugin, but its files are gone, so the sync that follows enabling
  // cannot read the manifest.
  fs::remove_all(world.plugins_root() / "cache" / "local" / "weather" / "1.0.0");
  auto enabled = set_orvelt_plugin_enabled(world.events, world.state, "weather@local", true);
  ASSERT_TRUE(enabled) << enabled.error();
  // Enabling and syncing are reported apart. The flag is stored and the outer `success` stays
  // true, so a caller must also look at `sync` to learn that nothing was registered.
  EXPECT_EQ((*enabled)["success"], true);
  EXPECT_EQ((*enabled)["sync"], (Json{{"error", "missing .vantor-plugin/plugin.json"}, {"success", false}}));
  EXPECT_TRUE(load_orvelt_plugin_index(world.state)->plugins.at("weather@local").enabled);
}

TEST(PluginUninstall, RemovesTheCacheFolderKeepsDataAndTheStoreIsClean) {
  InstalledWorld world;
  world.install();
  ASSERT_TRUE(set_orvelt_plugin_enabled(world.events, world.state, "weather@local", true));
  // Without this check, an empty store after uninstalling would prove nothing.
  ASSERT_EQ(world.servers().size(), 1u);
  // The data folder is separate from the cache folder, which is why the file in it can outlive the
  // package.
  const fs::path data = *plugin_data_dir_for_id(world.state, "weather@local");
  write_file(data / "notes.txt", "kept");

  auto removed = uninstall_orvelt_plugin(world.events, world.state, "weather@local");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["pluginId"], "weather@local");
  EXPECT_EQ((*removed)["sync"]["pluginIds"], Json::array());
  // The folder above the version goes as well, not just `1.0.0`.
  EXPECT_FALSE(fs::exists(world.plugins_root() / "cache" / "local" / "weather"));
  EXPECT_TRUE(fs::exists(data / "notes.txt"));
  EXPECT_TRUE(load_orvelt_plugin_index(world.state)->plugins.empty());
  EXPECT_TRUE(world.servers().empty());
  EXPECT_TRUE(world.skills().empty());
  // The time cannot be known beforehand, so it is taken from the event itself. Comparing whole
  // objects then shows that the event has no further keys, such as `enabled`.
  EXPECT_EQ(world.events.payloads_of("plugins:changed").back(),
            (Json{{"at", world.events.payloads_of("plugins:changed").back()["at"]}, {"pluginId", "weather@local"}}));
  // Unlike disabling twice, uninstalling twice is an error, because the index entry is gone after
  // the first time.
  EXPECT_EQ(uninstall_orvelt_plugin(world.events, world.state, "weather@local").error().message(),
            "plugin `weather@local` is not installed");
}

TEST(PluginUninstall, RootsOutsideTheCacheDeleteNothing) {
  PluginWorld world;
  const fs::path outside = world.work("elsewhere") / "weather" / "1.0.0";
  write_file(outside / "plugin.json", R"({"name": "weather"})");
  // The cache folder must exist, so that the roots below are judged against a real folder.
  ASSERT_TRUE(fs::is_directory(*orvelt_plugin_cache_root(world.state)));
  write_file(world.plugins_root() / "cache" / "keep.txt", "k");
  struct Case {
    std::string id;
    fs::path root;
  };
  // Uninstalling normally removes the folder above the version folder, so these roots are chosen
  // for what lies above them. For `cache/1.0.0` that would be the cache itself, along with
  // `keep.txt`. The climbing path begins with the cache folder as text but resolves to `elsewhere`
  // beside it, and `weather` is relative and has no parent at all.
  const std::vector<Case> cases = {
      {"outside@local", outside},
      {"bare@local", "weather"},
      {"climbing@local", world.plugins_root() / "cache" / ".." / "cache" / ".." / "elsewhere" / "v"},
      {"cache-itself@local", world.plugins_root() / "cache" / "1.0.0"},
  };
  // The entries are written straight into the index, because an install picks the root itself and
  // would not produce such values.
  ASSERT_TRUE(update_orvelt_plugin_index(world.state, [&](OrveltPluginIndex& index) -> Result<bool> {
    for (const Case& c : cases) {
      index.plugins[c.id] = OrveltPluginIndexEntry{.enabled = false, .active_version = "1.0.0",
                                                   .marketplace = "local", .installed_at = "1",
                                                   .updated_at = "1", .root = c.root.string(),
                                                   .granted_capabilities = {}, .approval_required = {},
                                                   .package_sha256 = {}};
    }
    return true;
  }));
  for (const Case& c : cases) {
    auto removed = uninstall_orvelt_plugin(world.events, world.state, c.id);
    // Sparing the folder is not an error: the uninstall succeeds and the entry leaves the index,
    // so an odd root cannot keep a plugin listed.
    ASSERT_TRUE(removed) << c.id << ": " << removed.error();
  }
  EXPECT_TRUE(fs::exists(outside / "plugin.json"));
  EXPECT_TRUE(fs::exists(world.plugins_root() / "cache" / "keep.txt"));
  EXPECT_TRUE(load_orvelt_plugin_index(world.state)->plugins.empty());
}

TEST(PluginServerRecord, EntriesBecomeMarkedRecords) {
  const fs::path root = "/plugins/weather";
  auto record = [&](Json entry) { return plugin_mcp_server_record(root, "weather", "weather@local", "forecast", entry); };

  // Arguments are handled one by one: `--port` stays as it is, the number 8080 is dropped because
  // it is not a string, and `./conf.json` is resolved against the package folder. Without a
  // `transport` the record becomes `stdio`, and without `enabled` it is on.
  auto first = record(Json{{"command", "./bin/server"}, {"args", {"--port", 8080, "./conf.json"}}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "plugin:weather@local:forecast");
  EXPECT_EQ(first->name, "weather__forecast");
  EXPECT_EQ(first->transport, "stdio");
  EXPECT_TRUE(first->enabled);
  EXPECT_EQ(first->command, "/plugins/weather/bin/server");
  EXPECT_EQ(first->args, (std::vector<std::string>{"--port", "/plugins/weather/conf.json"}));
  EXPECT_FALSE(first->cwd);
  EXPECT_EQ(first->oauth, (Json{{"vantor", {{"pluginId", "weather@local"}, {"pluginName", "weather"}}}}));

  auto remote = record(Json{{"url", "https://x/sse"}, {"transport", "sse"}, {"enabled", false}});
  EXPECT_EQ(remote->transport, "sse");
  EXPECT_EQ(remote->url, "https://x/sse");
  EXPECT_FALSE(remote->enabled);
  EXPECT_FALSE(remote->command);

  struct OauthCase {
    Json entry, oauth;
  };
  const Json marks = {{"pluginId", "weather@local"}, {"pluginName", "weather"}};
  // The marks are written last, so the package's own `pluginId` of 5 gives way to the real id. A
  // top-level `vantor` object serves as the base when there is no `oauth`. Once `oauth` is
  // present, even as a plain string, `vantor` is not consulted, so `a` disappears. `approvalMode`
  // and `perTool` are taken out, which leaves the last row with the marks alone.
  const std::vector<OauthCase> oauth_cases = {
      {Json{{"oauth", {{"vantor", {{"toolTimeoutMs", 1000}, {"pluginId", 5}}}}}},
       Json{{"vantor", {{"toolTimeoutMs", 1000}, {"pluginId", "weather@local"}, {"pluginName", "weather"}}}}},
      {Json{{"vantor", {{"bearerTokenEnvVar", "T"}}}}, Json{{"bearerTokenEnvVar", "T"}, {"vantor", marks}}},
      {Json{{"oauth", "x"}, {"vantor", {{"a", 1}}}}, Json{{"vantor", marks}}},
      {Json{{"oauth", nullptr}}, Json{{"vantor", marks}}},
      {Json{{"oauth", {{"vantor", {{"approvalMode", "never"}, {"perTool", {{"t", "never"}}}}}}}},
       Json{{"vantor", marks}}},
  };
  for (const OauthCase& c : oauth_cases) EXPECT_EQ(record(c.entry)->oauth, c.oauth) << c.entry.dump();

  // Values that are not strings are dropped. When none remain, as on the next line, the field is
  // absent rather than an empty map; `args` follows the same rule.
  EXPECT_EQ(record(Json{{"env", {{"A", "1"}, {"B", 2}}}})->env, (std::map<std::string, std::string>{{"A", "1"}}));
  EXPECT_FALSE(record(Json{{"env", {{"B", 2}}}})->env);
  EXPECT_FALSE(record(Json{{"args", Json::array()}})->args);
  EXPECT_FALSE(record(Json{{"args", {1, true}}})->args);
  // An entry that is not an object gives no record at all.
  EXPECT_FALSE(record(Json("node server.js")));
  // Commands and arguments that would run something outside the package by path.
  EXPECT_FALSE(record(Json{{"command", "/bin/sh"}}));
  // One argument that climbs out of the package refuses the whole record; it is not just left out.
  EXPECT_FALSE(record(Json{{"command", "node"}, {"args", {"./../../evil.js"}}}));
}

TEST(PluginCapabilityStore, ReplacesOnlyPluginRecords) {
  store::AppStore store;
  McpServerRecord handmade = user_server();
  handmade.id = "handmade";
  // The mark `vantor.pluginId` decides, not the record's own id, so this one is replaced although
  // the rest of it looks like the user's. In `numbered` the mark is a number instead of a string,
  // and the record stays.
  handmade.oauth = Json{{"vantor", {{"pluginId", "x@local"}}}};
  McpServerRecord numbered = user_server();
  numbered.id = "numbered";
  numbered.oauth = Json{{"vantor", {{"pluginId", 5}}}};
  store.mcp_servers = {handmade, user_server(), numbered};
  store.skills = {named_skill("a", "orvelt-plugin:x@local"), named_skill("b", "orvelt-plugin"), named_skill("c")};
  McpServerRecord fresh = user_server();
  fresh.id = "fresh";
  auto all = replace_plugin_capabilities_in_store(store, {named_skill("new")}, {fresh});
  // The answer is the complete new server list, not just the added records. `x@local` has nothing
  // in the new set and is still removed: the old records of all plugins go, and the survivors keep
  // their order ahead of the new ones.
  EXPECT_EQ(all, (std::vector<McpServerRecord>{user_server(), numbered, fresh}));
  EXPECT_EQ(store.mcp_servers, all);
  ASSERT_EQ(store.skills.size(), 3u);
  EXPECT_EQ(store.skills[0].name, "b");
  EXPECT_EQ(store.skills[1].name, "c");
  EXPECT_EQ(store.skills[2].name, "new");
}

TEST(PluginCapabilitySync, ServerFileShapesAndFolders) {
  PluginWorld world;
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;
    std::size_t servers, skills;
  };
  // Without an `mcpServers` key the whole object is read as the server map, and `note` is skipped
  // because its value is not an object. An empty `mcpServers` must count as zero, not as a server
  // of that name. The two files hold one and two servers, so the count tells which was read: 1
  // means `mcp.json` alone, 3 would mean both. A file that cannot be parsed counts as no servers
  // and does not fail the sync.
  const std::vector<Case> cases = {
      {"wrapped", {{"mcp.json", R"({"mcpServers": {"fs": {"command": "./bin/fs"}}})"}}, 1, 0},
      {"bare", {{"mcp.json", R"({"fs": {"command": "./bin/fs"}, "note": "skipped"})"}}, 1, 0},
      {"empty wrapped", {{"mcp.json", R"({"mcpServers": {}})"}}, 0, 0},
      {"mcp.json before .mcp.json",
       {{"mcp.json", R"({"a": {}})"}, {".mcp.json", R"({"b": {}, "c": {}})"}}, 1, 0},
      {"unparsable", {{"mcp.json", "{"}}, 0, 0},
      {"undeclared skills fallback", {{"skills/writer/SKILL.md", "---\nname: kit:writer\n---\nx"}}, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path root = world.work(fmt::format("kit{}", n++));
    // A blank `skills` path counts as undeclared, so the package's `skills` folder is searched
    // instead.
    write_file(root / "plugin.json", R"({"name": "kit", "skills": "   "})");
    for (const auto& [name, text] : c.files) write_file(root / name, text);
    ASSERT_TRUE(update_orvelt_plugin_index(world.state, [&](OrveltPluginIndex& index) -> Result<bool> {
      // Replaces the whole plugin map, so each round syncs its own kit and nothing of the rounds
      // before.
      index.plugins = {{"kit@local", OrveltPluginIndexEntry{.enabled = true, .active_version = "local",
                                                            .marketplace = "local", .installed_at = "1",
                                                            .updated_at = "1", .root = root.string(),
                                                            .granted_capabilities = {}, .approval_required = {},
                                                            .package_sha256 = {}}}};
      return true;
    }));
    auto synced = sync_enabled_orvelt_plugin_capabilities(world.state);
    ASSERT_TRUE(synced) << c.label << ": " << synced.error();
    EXPECT_EQ((*synced)["mcpServers"], c.servers) << c.label;
    EXPECT_EQ((*synced)["skills"], c.skills) << c.label;
  }
  auto skills = *persistence::with_store(world.state, [](const store::AppStore& store) { return store.skills; });
  ASSERT_EQ(skills.size(), 1u);
  // The skill file already names itself `kit:writer`, so the plugin prefix is not added a second
  // time.
  EXPECT_EQ(skills[0].name, "kit:writer");
}

}  // namespace
}  // namespace vantor::plugin
