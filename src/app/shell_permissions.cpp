#include "app/shell_permissions.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

namespace vantor::app {

namespace {

struct PluginCommands {
  const char* manifest_key;
  std::initializer_list<const char*> commands;
  std::initializer_list<const char*> default_members;
};

// Every command each plug-in has, whether granted or not, with its default set.
const PluginCommands kPlugins[] = {
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
      "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
      "set_dock_visibility", "shell_version", "version"},
     {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
      "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
      "set_text", "text"},
     {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
      "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
      "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
      "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
      "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
      "allow-extname", "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"close"}, {"allow-close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
      "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
      "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
      "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
      "webview_size"},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
      "allow-internal-toggle-devtools"}},
    {"core:window",
     {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
      "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
      "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "request_user_attention", "scale_factor", "set_always_on_bottom", "set_always_on_top",
      "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
      "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
      "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
      "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
      "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
      "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
     {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
      "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
      "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
      "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
      "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
      "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
      "allow-is-always-on-top", "allow-internal-toggle-maximize"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"},
     {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
      "allow-register-action-types", "allow-register-listener", "allow-cancel", "allow-get-pending",
      "allow-remove-active", "allow-get-active", "allow-check-permissions", "allow-show", "allow-batch",
      "allow-list-channels", "allow-delete-channel", "allow-create-channel", "allow-permission-state"}},
};

// The core manifest has no commands: its default set gathers the built-in plug-ins'.
const std::initializer_list<const char*> kCoreDefaultMembers = {
    "core:path:default", "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",    "core:image:default",
    "core:resources:default", "core:menu:default", "core:tray:default"};

// What the main window is granted.
const std::initializer_list<const char*> kMainWindowGrants = {
    "core:default", "notification:default", "core:window:allow-close", "core:window:allow-minimize",
    "core:window:allow-start-dragging", "core:window:allow-toggle-maximize"};

constexpr const char* kMainWindowLabel = "main";

std::string permission_suffix(std::string_view command) {
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

std::string short_plugin_name(std::string_view manifest_key) {
  if (manifest_key.starts_with("core:")) manifest_key.remove_prefix(5);
  return std::string(manifest_key);
}

PermissionSet default_set(std::initializer_list<const char*> members) {
  return PermissionSet{"default", "", std::vector<std::string>(members.begin(), members.end())};
}

struct Resolver {
  const ManifestMap& manifests;
  CommandTable& allowed;
  CommandTable& denied;

  // "<manifest key>:<permission or set>", or a bare name inside `manifest_key`.
  Result<void> grant(std::string_view reference, std::string_view manifest_key, int depth) {
    if (depth > 8) return fail(fmt::format("permission sets nest too deeply at `{}`", reference));
    std::string key(manifest_key);
    std::string name(reference);
    if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      key = std::string(reference.substr(0, colon));
      name = std::string(reference.substr(colon + 1));
    }
    auto manifest = manifests.find(key);
    if (manifest == manifests.end()) return fail(fmt::format("unknown permission `{}`", reference));
    if (name == manifest->second.default_set.identifier) {
      for (const std::string& member : manifest->second.default_set.permissions) {
        if (auto granted = grant(member, key, depth + 1); !granted) return granted;
      }
      return {};
    }
    auto permission = manifest->second.permissions.find(name);
    if (permission == manifest->second.permissions.end()) {
      return fail(fmt::format("unknown permission `{}`", reference));
    }
    const std::string prefix = "plugin:" + short_plugin_name(key) + "|";
    for (const auto& [commands, table] : {std::pair{&permission->second.commands_allow, &allowed},
                                          std::pair{&permission->second.commands_deny, &denied}}) {
      for (const std::string& command : *commands) {
        // The pattern is parsed for every grant, as a grant owns its patterns.
        auto window = WindowPattern::parse(kMainWindowLabel);
        if (!window) return fail(window.error());
        (*table)[prefix + command].push_back(ResolvedCommand{{std::move(*window)}, {}, GrantOrigin::app_pages});
      }
    }
    return {};
  }
};

bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

Result<WindowPattern> WindowPattern::parse(std::string_view text) {
  if (text.empty()) return fail("a window pattern must not be empty");
  if (text.find_first_of("[]") != std::string_view::npos) {
    return fail(fmt::format("invalid window pattern `{}`: character classes are not supported", text));
  }
  return WindowPattern(std::string(text));
}

bool WindowPattern::matches(std::string_view label) const { return wildcard_match(text_, label); }

ManifestMap build_permission_manifests() {
  ManifestMap manifests;
  manifests["core"] = PermissionManifest{{}, default_set(kCoreDefaultMembers)};
  for (const PluginCommands& plugin : kPlugins) {
    PermissionManifest manifest;
    for (const char* command : plugin.commands) {
      const std::string suffix = permission_suffix(command);
      manifest.permissions.emplace("allow-" + suffix, Permission{"allow-" + suffix, {command}, {}});
      manifest.permissions.emplace("deny-" + suffix, Permission{"deny-" + suffix, {}, {command}});
    }
    manifest.default_set = default_set(plugin.default_members);
    manifests.emplace(plugin.manifest_key, std::move(manifest));
  }
  return manifests;
}

Result<ResolvedAccess> resolve_main_window_access(const ManifestMap& manifests) {
  ResolvedAccess access;
  Resolver resolver{manifests, access.allowed_commands, access.denied_commands};
  for (const char* permission : kMainWindowGrants) {
    if (auto granted = resolver.grant(permission, "", 0); !granted) return fail(granted.error());
  }
  return access;
}

Result<void> AccessAuthority::check_plugin_command(std::string_view key, std::string_view window_label,
                                                   bool from_app_pages) const {
  auto refuse = [&] {
    return fail(fmt::format("{} not allowed on window \"{}\"", key, window_label));
  };
  if (access_.denied_commands.contains(std::string(key))) return refuse();
  auto entry = access_.allowed_commands.find(std::string(key));
  if (entry == access_.allowed_commands.end()) return refuse();
  if (!from_app_pages) return fail(fmt::format("{} not allowed from a page outside the application", key));
  for (const ResolvedCommand& grant : entry->second) {
    if (std::any_of(grant.windows.begin(), grant.windows.end(),
                    [&](const WindowPattern& pattern) { return pattern.matches(window_label); })) {
      return {};
    }
  }
  return refuse();
}

}  // namespace vantor::app
