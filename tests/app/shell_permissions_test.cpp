/*
 * Checks which plugin commands the main window may call, from the permission manifests through the
 * resolved grants to the authority's final answer. Two hand-written lists, one of granted and one
 * of refused commands, serve as the reference and are deliberately not derived from the manifests.
 * main_authority() builds the manifests, resolves the window's access from them and hands both to
 * an AccessAuthority, which the grant and decision tests query. Keys have the form
 * "plugin:window|close", while manifests are stored under names such as "core:window".
 */
#include "app/shell_permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantor::app {
namespace {

// Used for both lists. The plugin name has no "core:" prefix and commands keep their underscores,
// because the tests join them into keys such as "plugin:app|version".
struct PluginGrant {
  std::string plugin;
  std::vector<std::string> commands;
};

// The main window's grants, written out command by command.
const std::vector<PluginGrant>& expected_allowed() {
  // Plugins, and the commands within each, must stay in byte order: the joined keys are checked to
  // be sorted and then compared one for one with the resolved grants. A new grant also changes the
  // total of 108 checked there.
  static const std::vector<PluginGrant> grants = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "request_permission",
                        "show"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "start_dragging", "theme",
                  "title", "toggle_maximize"}},
  };
  return grants;
}

const std::vector<PluginGrant>& expected_refused() {
  // Together with the granted list this accounts for every command of these three plugins: 7 + 7 =
  // 14 for app, 4 + 14 = 18 for webview and 30 + 46 = 76 for window, the same counts the manifest
  // test expects. A command that moves between the lists keeps the sum.
  static const std::vector<PluginGrant> refused = {
      {"app", {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
               "set_app_theme", "set_dock_visibility"}},
      {"webview", {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
                   "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                   "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
                   "webview_show"}},
      {"window", {"center", "create", "destroy", "hide", "maximize", "request_user_attention",
                  "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
                  "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
                  "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
                  "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
                  "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon",
                  "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
                  "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
                  "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_resize_dragging",
                  "unmaximize", "unminimize"}},
  };
  return refused;
}

AccessAuthority main_authority() {
  ManifestMap manifests = build_permission_manifests();
  // Access is resolved while the manifests are still here; they are moved into the authority only
  // afterwards.
  auto access = resolve_main_window_access(manifests);
  EXPECT_TRUE(access) << access.error();
  return AccessAuthority(std::move(manifests), std::move(*access));
}

TEST(ShellPermissions, ManifestsFollowTheAllowDenyNamingRule) {
  const ManifestMap manifests = build_permission_manifests();
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                            "core:resources", "core:tray", "core:webview", "core:window",
                                            "notification"}));
  // "core" has no commands of its own. Its default set only refers to the defaults of others, one
  // for each of the nine "core:" manifests.
  EXPECT_TRUE(manifests.at("core").permissions.empty());
  EXPECT_EQ(manifests.at("core").default_set.permissions.front(), "core:path:default");
  EXPECT_EQ(manifests.at("core").default_set.permissions.size(), 9u);

  const std::pair<const char*, std::size_t> command_counts[] = {
      {"core:app", 14},  {"core:event", 4},    {"core:image", 5},   {"core:menu", 22},   {"core:path", 8},
      {"core:resources", 1}, {"core:tray", 11}, {"core:webview", 18}, {"core:window", 76}, {"notification", 16}};
  for (const auto& [key, commands] : command_counts) {
    const PermissionManifest& manifest = manifests.at(key);
    // Each command yields one allow and one deny permission, so the 76 window commands make 152
    // entries.
    EXPECT_EQ(manifest.permissions.size(), 2 * commands) << key;
    for (const auto& [id, permission] : manifest.permissions) {
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-")) << id;
      // `listed` is the side the identifier speaks for and `other` the opposite one. An allow
      // entry must name exactly one command under allow and none under deny, and a deny entry the
      // reverse.
      const auto& listed = allow ? permission.commands_allow : permission.commands_deny;
      const auto& other = allow ? permission.commands_deny : permission.commands_allow;
      ASSERT_EQ(listed.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      // Identifiers use hyphens where commands use underscores: "is_focused" belongs to
      // "allow-is-focused" and "deny-is-focused".
      std::string hyphenated = listed.front();
      std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphenated);
    }
    EXPECT_EQ(manifest.default_set.identifier, "default");
    for (const std::string& member : manifest.default_set.permissions) {
      // A default set may only grant, and only through permissions its own manifest defines.
      EXPECT_TRUE(member.starts_with("allow-") && manifest.permissions.contains(member)) << key << " " << member;
    }
  }
  // The main window is granted 30 window commands, so at least four of them must come from outside
  // this default set.
  EXPECT_EQ(manifests.at("core:window").default_set.permissions.size(), 26u);
}

TEST(ShellPermissions, TheMainWindowIsGrantedExactlyTheExpectedKeysInByteOrder) {
  const AccessAuthority authority = main_authority();
  std::vector<std::string> expected;
  for (const auto& [plugin, commands] : expected_allowed()) {
    for (const auto& command : commands) expected.push_back("plugin:" + plugin + "|" + command);
  }
  // Guards the hand-written list itself: the count catches a lost or doubled entry, and the sort
  // check catches a misplaced one, before either shows up as a confusing mismatch with the real
  // grants.
  ASSERT_EQ(expected.size(), 108u);
  ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end()));

  std::vector<std::string> actual;
  for (const auto& [key, grants] : authority.access().allowed_commands) {
    actual.push_back(key);
    // One grant per key, tied to the window label "main" and to the program's own pages, with no
    // webview named. A second grant for a key could widen access without changing the list of
    // keys, so it is checked here.
    ASSERT_EQ(grants.size(), 1u) << key;
    ASSERT_EQ(grants.front().windows.size(), 1u);
    EXPECT_EQ(grants.front().windows.front().text(), "main");
    EXPECT_TRUE(grants.front().webviews.empty());
    EXPECT_EQ(grants.front().origin, GrantOrigin::app_pages);
  }
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(authority.access().denied_commands.empty());
  EXPECT_FALSE(authority.access().app_commands_need_grant);
}

TEST(ShellPermissions, TheAuthorityDecidesByKeyWindowAndOrigin) {
  const AccessAuthority authority = main_authority();
  for (const auto& [plugin, commands] : expected_allowed()) {
    for (const auto& command : commands) {
      const std::string key = "plugin:" + plugin + "|" + command;
      // The same key is asked three times with one input changed each time, which shows that the
      // window label and the origin can each refuse a granted command alone.
      EXPECT_TRUE(authority.check_plugin_command(key, "main", true)) << key;
      EXPECT_FALSE(authority.check_plugin_command(key, "settings", true)) << key;
      EXPECT_FALSE(authority.check_plugin_command(key, "main", false)) << key;
    }
  }
  for (const auto& [plugin, commands] : expected_refused()) {
    for (const auto& command : commands) {
      // Window and origin are the ones that pass above, so a refusal here can only come from the
      // command.
      EXPECT_FALSE(authority.check_plugin_command("plugin:" + plugin + "|" + command, "main", true)) << command;
    }
  }
  // "maximize" is refused although "toggle_maximize" is granted, and the error has to name the
  // full key so that a refused call can be traced.
  auto refused = authority.check_plugin_command("plugin:window|maximize", "main", true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("plugin:window|maximize"), std::string::npos);
  // A label that merely begins with "main" gets nothing, and neither does a plugin that has no
  // manifest.
  EXPECT_FALSE(authority.check_plugin_command("plugin:notification|notify", "mainx", true));
  EXPECT_FALSE(authority.check_plugin_command("plugin:fs|read_file", "main", true));
}

TEST(ShellPermissions, WindowPatternsMatchWholeLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // Matching is case-sensitive and covers the whole label: "main" does not match "main2", but
  // "main*" does. "?" stands for one character, and "*" also accepts an empty label.
  for (const auto& [pattern, label, matches] :
       {Case{"main", "main", true}, Case{"main", "Main", false}, Case{"main", "main2", false},
        Case{"main*", "main2", true}, Case{"m?in", "main", true}, Case{"*", "", true}}) {
    auto parsed = WindowPattern::parse(pattern);
    ASSERT_TRUE(parsed) << pattern;
    EXPECT_EQ(parsed->matches(label), matches) << pattern << " " << label;
  }
  // An empty pattern and an unclosed bracket fail at parsing, so they never become a pattern that
  // could match something.
  EXPECT_FALSE(WindowPattern::parse(""));
  EXPECT_FALSE(WindowPattern::parse("ma[in"));
}

}  // namespace
}  // namespace vantor::app
