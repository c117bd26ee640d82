#pragma once

// The desktop shell's build-time context: the application's identity, its one main
// window, the web view's security settings and where the front end comes from. Every
// value is fixed when the program is built; the context is made once at start-up and
// only read afterwards. The headless shell carries no front-end files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor::shell {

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

struct PackageInfo {
  std::string product_name;  // also the window title
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string start_page;  // a path inside the front-end files
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  std::optional<double> max_width;
  std::optional<double> max_height;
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
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;      // release builds
  std::optional<std::string> dev_content_security_policy;  // development builds
  bool freeze_prototype = false;
  // Globs of the local files the front end may load by path ("$HOME/.vantor/**", ...),
  // their variables expanded by the shell's path resolver.
  std::vector<std::string> asset_protocol_scope;
};

struct BuildConfig {
  std::string dev_url;        // development builds only; never contacted by a release
  std::string frontend_dist;  // embedded into release builds
};

struct ShellContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // exactly one, "main"
  SecurityConfig security;
  BuildConfig build;
};

// Builds the context. Throws when one of its fixed values does not parse (the version
// text, the development server address), which start-up treats as fatal.
ShellContext build_shell_context();

}  // namespace vantor::shell
