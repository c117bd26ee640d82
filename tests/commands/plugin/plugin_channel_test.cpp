/*
 * Drives the plugin channels in two ways: through a headless child process that installs, enables
 * and probes a packaged plugin, and in-process through handle_plugin_channel on a temporary world.
 * ChannelWorld turns a channel name and payload into a Result, and its helpers build on that one
 * call to check errors or bring a plugin to the enabled state. Order matters throughout: a plugin
 * is installed first, which leaves it disabled, then switched on, and only then does it add home
 * blocks or answer data reads. State and events belong to the world each test creates, so no test
 * sees another's plugins.
 */
#include "commands/plugin/plugin_channel.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/plugin_lifecycle.h"
#include "plugin/plugin_store.h"
#include "plugin/plugin_test_support.h"
#include "persistence/store_access.h"
#include "support/headless_child.h"

namespace vantor::commands::plugin_channel {
namespace {

namespace fs = std::filesystem;
using plugin::plugin_testing::PluginWorld;
using plugin::plugin_testing::write_file;

// A plugin folder "notes" whose home block shows media, with the given manifest parts.
fs::path write_notes_plugin(const fs::path& folder, const Json& manifest_parts) {
  // The defaults go in first and update() then replaces whole top-level keys. Passing
  // "permissions" adds it beside name and version, while passing "version" would override 1.0.0.
  // Nested objects are not merged.
  Json manifest{{"name", "notes"}, {"version", "1.0.0"}};
  manifest.update(manifest_parts);
  // The manifest sits in the .vantor-plugin subfolder here, while the home test writes plugin.json
  // at the folder's root. Both get installed, so between them the tests cover both places.
  write_file(folder / ".vantor-plugin" / "plugin.json", manifest.dump());
  return folder;
}

// Calls the handler directly on the world's events and state. The caller defaults to front_end
// because installing and enabling are refused to the agent and the local listener; tests of that
// refusal pass the caller themselves.
struct ChannelWorld : PluginWorld {
  Result<Json> call(const std::string& channel, Json payload = Json::object(),
                    ChannelCaller caller = ChannelCaller::front_end) {
    ChannelOutcome outcome = handle_plugin_channel(events, state, ChannelCall(channel, std::move(payload), caller));
    // An ASSERT cannot be used in a function that returns a value, so the mismatch is recorded
    // here and the next line turns it into a failed Result. That keeps into_result() from being
    // reached on an outcome the handler did not claim.
    EXPECT_FALSE(outcome.is_not_mine()) << channel;
    if (outcome.is_not_mine()) return fail("not mine");
    return std::move(outcome).into_result();
  }
  // Expects a refusal and returns its text. If the channel answers after all, the failure is
  // recorded and an empty string comes back, so the caller's comparison fails too and error() is
  // not read from a successful Result.
  std::string error_of(const std::string& channel, Json payload) {
    auto answer = call(channel, std::move(payload));
    EXPECT_FALSE(answer) << channel << " answered " << answer.value_or(Json());
    return answer ? std::string() : answer.error().message();
  }
  void install_enabled(const fs::path& folder) {
    // The path is padded with blanks on purpose: the install must trim it to find the folder.
    auto installed = call("plugins:install", Json{{"path", "  " + folder.string() + " "}});
    ASSERT_TRUE(installed) << installed.error();
    // The id comes from the install answer, so the helper does not depend on how a name such as
    // notes becomes notes@local. A failed ASSERT leaves this helper alone; the calling test
    // carries on.
    const std::string id = (*installed)["plugin"]["id"];
    ASSERT_TRUE(call("plugins:set-enabled", Json{{"pluginId", id}, {"enabled", true}}));
  }
  // Adds one asset per entry, with ids m0, m1 and so on in the given order. created_at is text, so
  // callers should pass strings whose text order matches the order in time they mean.
  void add_media(std::vector<std::string> created) {
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) {
      for (std::size_t i = 0; i < created.size(); ++i) {
        store::MediaAssetRecord record;
        record.id = "m" + std::to_string(i);
        record.created_at = created[i];
        store.media_assets.push_back(record);
      }
    }));
  }
};

// Installed from a ZIP in the headless program: listed disabled; once the front end
// switches it on, its server and skill are registered and the server connects.
TEST(PluginChannelHeadless, InstallThenEnableRegistersAServerThatConnects) {
  vantor::testing::TempHome home;
  const fs::path archive = home.root() / "work" / "weather.zip";
  fs::create_directories(archive.parent_path());
  plugin::plugin_testing::write_plugin_archive(archive, plugin::plugin_testing::weather_plugin_members());

  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  {
    // The child lives in its own block so that it is finished before the state file is read below,
    // while the temporary home outlives both.
    vantor::testing::HeadlessChild child(home);
    int id = 1;
    auto invoke = [&](const std::string& channel, Json payload) {
      return child.request(id++, "ipc_invoke", Json{{"channel", channel}, {"payload", std::move(payload)}},
                           std::chrono::seconds(30));
    };
    Json installed = invoke("plugins:install", {{"path", archive.string()}});
    ASSERT_TRUE(installed.contains("ok")) << installed;
    EXPECT_EQ(installed["ok"]["plugin"]["id"], "weather@local");
    // Installing leaves the plugin disabled, so the sync that follows it covers no plugin and
    // answers an empty array.
    EXPECT_EQ(installed["ok"]["sync"]["pluginIds"], Json::array());

    Json listed = invoke("plugins:list", Json::object());
    ASSERT_TRUE(listed.contains("ok")) << listed;
    ASSERT_EQ(listed["ok"]["plugins"].size(), 1u);
    EXPECT_EQ(listed["ok"]["plugins"][0]["enabled"], false);
    EXPECT_EQ(listed["ok"]["schemaVersion"], 1);
    EXPECT_EQ(listed["ok"]["root"], (home.config() / "Vantor" / "orvelt-plugins").string());

    Json enabled = invoke("plugins:set-enabled", {{"pluginId", "weather@local"}, {"enabled", true}});
    ASSERT_TRUE(enabled.contains("ok")) << enabled;
    EXPECT_EQ(enabled["ok"]["sync"]["skills"], 1);
    bool changed = false;
    for (const Json& event : child.events()) {
      // Events with enabled false, or without the field, are passed over, so an announcement that
      // leaves the plugin off cannot satisfy the check. If several match, the last one decides.
      if (event.value("event", "") == "plugins:changed" && event["payload"].value("enabled", false)) {
        changed = event["payload"]["pluginId"] == "weather@local";
      }
    }
    EXPECT_TRUE(changed);

    Json servers = invoke("mcp:list", Json::object());
    ASSERT_TRUE(servers.contains("ok")) << servers;
    bool listed_server = false;
    // The registered server's name joins plugin and server with two underscores, weather and
    // forecast giving weather__forecast. The probe below addresses the same server by an id built
    // from the full plugin id.
    for (const Json& server : servers["ok"]["servers"]) listed_server |= server.value("name", "") == "weather__forecast";
    EXPECT_TRUE(listed_server) << servers;

    Json probe = invoke("mcp:test", {{"serverId", "plugin:weather@local:forecast"}});
    ASSERT_TRUE(probe.contains("ok")) << probe;
    EXPECT_EQ(probe["ok"]["success"], true) << probe;
    // A clean exit is awaited before the state file is opened, so the read below does not race the
    // program's writing.
    EXPECT_EQ(child.finish(), 0);
  }
  std::ifstream in(state_file);
  Json saved = Json::parse(in, nullptr, false);
  bool skill = false;
  // Skills join plugin and skill with a colon, unlike servers: weather and daily give
  // weather:daily. Finding it in the file shows that the registration was persisted and not just
  // held in memory.
  for (const Json& record : saved.value("skills", Json::array())) skill |= record.value("name", "") == "weather:daily";
  EXPECT_TRUE(skill) << saved.value("skills", Json());
}

TEST(PluginChannel, NamesPayloadChecksAndTheAgent) {
  ChannelWorld world;
  // Names match exactly: a capital letter, a trailing blank, an unknown suffix and a singular
  // prefix each leave the call unclaimed, which differs from claiming it and answering an error.
  for (const std::string name : {"Plugins:list", "plugins:list ", "plugins:other", "plugin:list"}) {
    EXPECT_TRUE(handle_plugin_channel(world.events, world.state, ChannelCall(name, Json(), ChannelCaller::front_end))
                    .is_not_mine())
        << name;
  }

  struct Case {
    std::string channel;
    Json payload;
    // Compared as a prefix, so a message may carry more detail after this text without failing the
    // case.
    std::string error;
  };
  // The cases pin how values are read. A blank or numeric path counts as missing, and the text
  // "false" is not taken for a boolean. read-data also accepts an array in the order plugin id,
  // source: ["ghost@local", "media.count"] gets past reading and fails at the lookup. A plugin id
  // is not trimmed, so " weather@local" fails on its leading blank.
  const std::vector<Case> cases = {
      {"plugins:install", {{"path", "   "}}, "plugins:install requires `path`"},
      {"plugins:install", {{"path", 5}}, "plugins:install requires `path`"},
      {"plugins:uninstall", nullptr, "plugins:uninstall requires `pluginId`"},
      {"plugins:set-enabled", Json::object(), "plugins:set-enabled requires `pluginId`"},
      {"plugins:set-enabled", {{"pluginId", "a@local"}}, "plugins:set-enabled requires `enabled`"},
      {"plugins:set-enabled", {{"pluginId", "a@local"}, {"enabled", "false"}}, "plugins:set-enabled requires `enabled`"},
      {"plugins:read-data", {{"pluginId", "a@local"}, {"source", "media.count"}, {"limit", -1}},
       "plugins:read-data payload invalid: 请求参数 `limit` 应为非负整数"},
      {"plugins:read-data", {{"source", "media.count"}}, "plugins:read-data payload invalid: 请求参数缺少 `pluginId`"},
      {"plugins:read-data", nullptr, "plugins:read-data payload invalid: 请求参数应为 JSON 对象"},
      {"plugins:read-data", {{"pluginId", "nope"}, {"source", "media.count"}},
       "plugin id must use `<name>@<marketplace>`"},
      {"plugins:read-data", Json::array({"ghost@local", "media.count"}), "plugin `ghost@local` is not installed"},
      {"plugins:open-data-dir", {{"pluginId", " weather@local"}}, "plugin name only allows ASCII letters, digits, `-`, and `_`"},
  };
  for (const Case& c : cases) {
    const std::string error = world.error_of(c.channel, c.payload);
    EXPECT_TRUE(error.starts_with(c.error)) << c.channel << " " << c.payload << ": " << error;
  }

  // The agent and the local listener may not install, switch on or remove plugins;
  // switching one off is still theirs to do.
  const fs::path folder = write_notes_plugin(world.work("notes"), Json::object());
  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"plugins:install", {{"path", folder.string()}}},
             {"plugins:uninstall", {{"pluginId", "notes@local"}}},
             {"plugins:set-enabled", {{"pluginId", "notes@local"}, {"enabled", true}}},
             {"plugins:install-marketplace", {{"repo", "o/r"}}}}) {
      // notes@local is not installed at this point, yet the answer is kNeedsTheUser and not a
      // failed lookup. The caller is therefore checked before the plugin is looked up.
      auto answer = world.call(channel, payload, caller);
      ASSERT_FALSE(answer) << channel;
      EXPECT_EQ(answer.error().message(), kNeedsTheUser);
    }
    // Switching off passes the caller check and gets as far as the lookup, which fails because
    // none of the installs above went through.
    auto off = world.call("plugins:set-enabled", {{"pluginId", "notes@local"}, {"enabled", false}}, caller);
    EXPECT_EQ(off.error().message(), "plugin `notes@local` is not installed");
  }
  EXPECT_TRUE(plugin::load_orvelt_plugin_index(world.state)->plugins.empty());
  EXPECT_TRUE(world.events.payloads_of("plugins:changed").empty());
}

TEST(PluginChannel, EmptyStoreListsNothingAndHomeIsEmpty) {
  ChannelWorld world;
  auto listed = world.call("plugins:list");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (Json{{"plugins", Json::array()},
                           {"root", world.plugins_root().string()},
                           {"schemaVersion", 1},
                           {"success", true}}));
  EXPECT_TRUE(fs::is_directory(world.plugins_root()));
  // An enabled plugin without "ui.home" adds nothing.
  world.install_enabled(write_notes_plugin(world.work("notes"), Json::object()));
  auto home = world.call("plugins:home");
  ASSERT_TRUE(home) << home.error();
  // A plugin that contributes nothing leaves all three lists present and empty, so a reader of the
  // answer need not handle missing keys.
  EXPECT_EQ(*home, (Json{{"quickActions", Json::array()},
                         {"sidebarSections", Json::array()},
                         {"success", true},
                         {"widgets", Json::array()}}));
}

TEST(PluginChannel, HomeGathersEnabledPluginsInOrder) {
  ChannelWorld world;
  auto widgets = [](const std::string& prefix) {
    // The widget with order 1 comes before the one without an order, so the expected result cannot
    // come from keeping manifest order.
    return Json::array({{{"id", prefix + "-one"}, {"title", "One"}, {"kind", "metric"}, {"order", 1}},
                        {{"id", prefix + "-none"}, {"title", "None"}, {"kind", "list"}}});
  };
  for (const std::string name : {"alpha", "beta"}) {
    write_file(world.work(name) / "plugin.json",
               Json{{"name", name},
                    {"permissions", {{"capabilities", {"ui.home"}}}},
                    {"home",
                     {{"widgets", widgets(name)},
                      {"sidebarSections", {{{"id", "side"}, {"title", "Side"}, {"kind", "list"}, {"order", -1}}}},
                      {"quickActions", {{{"id", "go"}, {"label", "Go"}, {"order", 2}}, {{"id", "stay"}, {"label", "Stay"}}}}}}}
                   .dump());
    world.install_enabled(world.work(name));
  }
  // A third, disabled plugin shows nothing.
  write_file(world.work("gamma") / "plugin.json",
             Json{{"name", "gamma"},
                  {"permissions", {{"capabilities", {"ui.home"}}}},
                  {"home", {{"widgets", {{{"id", "g"}, {"title", "G"}, {"kind", "list"}, {"order", -5}}}}}}}
                 .dump());
  // gamma is installed but not enabled. Its order of -5 would put it at the front of the widgets
  // if disabled plugins leaked in.
  ASSERT_TRUE(world.call("plugins:install", {{"path", world.work("gamma").string()}}));

  auto home = world.call("plugins:home");
  ASSERT_TRUE(home) << home.error();
  std::vector<std::string> ids;
  for (const Json& widget : (*home)["widgets"]) ids.push_back(widget["id"]);
  // Items sort by order across plugins, a missing order ranking before 1, and ties keep alpha
  // before beta: both "none" widgets, then both "one" widgets. Each id gains its plugin's id and a
  // colon, which keeps equal ids such as "go" distinct.
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha@local:alpha-none", "beta@local:beta-none", "alpha@local:alpha-one",
                                           "beta@local:beta-one"}));
  ids.clear();
  for (const Json& action : (*home)["quickActions"]) ids.push_back(action["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha@local:stay", "beta@local:stay", "alpha@local:go", "beta@local:go"}));
  ASSERT_EQ((*home)["sidebarSections"].size(), 2u);
  // No manifest here sets a zone; the channel fills it in according to the list an item comes
  // from.
  EXPECT_EQ((*home)["sidebarSections"][0]["zone"], "sidebar");
  EXPECT_EQ((*home)["widgets"][0]["zone"], "main");
}

TEST(PluginChannel, ReadDataChecksThePluginAndClampsTheLimit) {
  ChannelWorld world;
  std::vector<std::string> created;
  // Gives 25 assets stamped "10" to "34": more than the cap of 20, and all two digits long, so
  // text order equals numeric order and "34" is the newest.
  for (int i = 10; i < 35; ++i) created.push_back(std::to_string(i));
  world.add_media(created);
  const fs::path folder = write_notes_plugin(world.work("notes"), {{"permissions", {{"capabilities", {"media.read"}}}}});
  ASSERT_TRUE(world.call("plugins:install", {{"path", folder.string()}}));
  EXPECT_EQ(world.error_of("plugins:read-data", {{"pluginId", "notes@local"}, {"source", "media.count"}}),
            "plugin `notes@local` is disabled");
  ASSERT_TRUE(world.call("plugins:set-enabled", {{"pluginId", "notes@local"}, {"enabled", true}}));

  // Limits are clamped into 1 to 20: 0 becomes 1, 100 becomes 20 and 7 stays. Without a limit the
  // answer holds 4 assets.
  for (const auto& [limit, expected] : std::vector<std::pair<Json, std::size_t>>{{0, 1}, {100, 20}, {nullptr, 4}, {7, 7}}) {
    // A null limit counts as none.
    Json payload{{"pluginId", "notes@local"}, {"source", "  media.recent "}, {"limit", limit}};
    auto read = world.call("plugins:read-data", payload);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["source"], "media.recent");
    EXPECT_EQ((*read)["pluginId"], "notes@local");
    ASSERT_EQ((*read)["data"]["assets"].size(), expected) << limit;
    EXPECT_EQ((*read)["data"]["assets"][0]["createdAt"], "34");
  }
  // media.read does not open subjects.count; the error lists the capabilities that would. Source
  // names are trimmed but compared with their case, as the next check shows.
  EXPECT_EQ(world.error_of("plugins:read-data", {{"pluginId", "notes@local"}, {"source", "subjects.count"}}),
            "plugin `notes` requires `subjects.read` or `assets.read` capability");
  EXPECT_EQ(world.error_of("plugins:read-data", {{"pluginId", "notes@local"}, {"source", "media.Count"}}),
            "unknown plugin data source `media.Count`");
}

TEST(PluginChannel, OpenDataDirWithoutADesktopSession) {
  ChannelWorld world;
  // The values are copied into strings before unsetenv, since a pointer from getenv may not
  // survive a change to the environment. The environment is shared by the whole process, so it is
  // put back at the end.
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  for (const Json& payload : {Json::object(), Json{{"pluginId", "  "}}, Json{{"pluginId", nullptr}}}) {
    EXPECT_EQ(world.error_of("plugins:open-data-dir", payload), "无法打开文件夹：当前没有图形桌面会话");
  }
  // A plugin id of another kind is treated like a missing one and leads to the shared data folder.
  EXPECT_EQ(world.error_of("plugins:open-data-dir", {{"pluginId", 3}}), "无法打开文件夹：当前没有图形桌面会话");
  EXPECT_EQ(world.error_of("plugins:open-data-dir", {{"pluginId", "weather@local"}}),
            "无法打开文件夹：当前没有图形桌面会话");
  // The folders are made all the same, ready for when a session is there.
  EXPECT_TRUE(fs::is_directory(world.plugins_root() / "data"));
  // The folder name replaces the @ of weather@local with two underscores. No plugin of that id is
  // installed in this world, so making the folder does not depend on an installation.
  EXPECT_TRUE(fs::is_directory(world.plugins_root() / "data" / "weather__local"));
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

}  // namespace
}  // namespace vantor::commands::plugin_channel
