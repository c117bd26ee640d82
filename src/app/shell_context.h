#pragma once

// The desktop shell's build-time configuration: the application's identity, its one main
// window, the web view's security settings, where the front end comes from and what a
// bundle carries. Every value is fixed when the program is built; the context is made
// once at start-up and only read afterwards. A setting not held here keeps the shell's
// default.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"

namespace vantor::app {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // empty: none
  std::string build_metadata;  // empty: none

  bool operator==(const SemanticVersion&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; absent when the text is not such a version.
std::optional<SemanticVersion> parse_semantic_version(const std::string& text);

// The identity as the shell reports it to the program and the front end.
struct PackageInfo {
  std::string product_name;  // also the package name the shell reports and the window title
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  bool create = true;      // made by the shell at start-up
  std::string start_page;  // a path inside the front-end files
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;  // no position: placement is the system's
  std::optional<double> y;
  bool centered = false;
  std::string title_bar_style;  // "overlay": transparent title bar over the content
  bool hidden_title = false;
  double traffic_light_x = 0;  // close, minimise and zoom buttons, from the top-left
  double traffic_light_y = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  std::optional<std::string> theme;  // none: follows the system's appearance
  std::optional<std::string> background_color;
  std::optional<bool> devtools;  // none: the shell's default
  std::optional<std::string> user_agent;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool disable_input_accessory_view = false;
  bool allow_link_preview = true;
};

struct AppSettings {
  bool tray_icon = false;
  bool macos_private_api = false;
  bool global_script_interface = false;  // the shell's interface as a global of the page
  bool linux_app_id = false;
  std::map<std::string, std::string> plugin_settings;  // per plug-in; none
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;      // release builds
  std::optional<std::string> dev_content_security_policy;  // development builds
  bool freeze_prototype = false;
  bool disable_csp_modification = false;
  std::map<std::string, std::string> extra_headers;  // none
  bool isolation = false;                            // the plain pattern
  std::vector<std::string> capabilities;             // none: the permission data decides
  // Globs of the local files the front end may load by path ("$HOME/.vantor/**", ...),
  // their variables expanded by the shell's path resolver. No denied paths.
  std::vector<std::string> asset_protocol_scope;
};

struct BuildConfig {
  std::string dev_url;        // development builds only; never contacted by a release
  std::string frontend_dist;  // embedded into release builds
  bool remove_unused_commands = false;
};

struct BundleConfig {
  bool active = true;
  std::string targets = "all";
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;  // shipped beside the executable
  std::string minimum_macos_version;
  std::string minimum_ios_version;
  int minimum_android_sdk = 0;
};

struct ShellContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // exactly one, "main"
  AppSettings app;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
};

// The built-in texts that are parsed while the context is built. Only tests pass other
// ones, to see a failed parse.
struct ContextTexts {
  std::string_view version = kAppVersion;
  std::string_view dev_url = "http://localhost:1420";
};

// Builds the configuration. Throws when one of its texts does not parse (the version,
// the development server address), which start-up treats as fatal.
ShellContext build_shell_context(const ContextTexts& texts = {});

}  // namespace vantor::app
