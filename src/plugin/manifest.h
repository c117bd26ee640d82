#pragma once

// The plugin manifest: where it lies in a plugin folder, its records, how it is read
// and checked, and the naming and path rules for what a plugin provides.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"

namespace vantor::plugin {

// One widget of the main area or one sidebar section.
struct RawOrveltPluginHomeWidget {
  std::string id;
  std::string title;
  std::optional<std::string> subtitle;
  std::string kind;
  std::optional<std::string> source;
  std::optional<std::string> label;
  std::optional<std::string> prompt;
  std::optional<std::string> icon;
  std::optional<std::string> tone;
  std::optional<std::int64_t> order;
  std::optional<std::uint64_t> limit;

  bool operator==(const RawOrveltPluginHomeWidget&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RawOrveltPluginHomeWidget);

struct RawOrveltPluginHomeAction {
  std::string id;
  std::string label;
  std::optional<std::string> prompt;
  std::optional<std::string> target;
  std::optional<std::string> mode;
  std::optional<std::string> icon;
  std::optional<std::string> tone;
  std::optional<std::int64_t> order;

  bool operator==(const RawOrveltPluginHomeAction&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RawOrveltPluginHomeAction);

struct RawOrveltPluginHome {
  std::vector<RawOrveltPluginHomeWidget> widgets;
  std::vector<RawOrveltPluginHomeAction> quick_actions;       // "quickActions"
  std::vector<RawOrveltPluginHomeWidget> sidebar_sections;    // "sidebarSections"

  bool operator==(const RawOrveltPluginHome&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RawOrveltPluginHome);

struct RawOrveltPluginPermissions {
  std::vector<std::string> approval_required;  // "approvalRequired"
  std::vector<std::string> capabilities;
  std::vector<std::string> network;

  bool operator==(const RawOrveltPluginPermissions&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RawOrveltPluginPermissions);

struct RawOrveltPluginInterface {
  std::optional<std::string> display_name;       // "displayName"
  std::optional<std::string> short_description;  // "shortDescription"
  std::optional<std::string> long_description;   // "longDescription"
  std::optional<std::string> developer_name;     // "developerName"
  std::optional<std::string> category;
  std::vector<std::string> capabilities;
  std::optional<Json> default_prompt;  // "defaultPrompt"; null reads as absent
  std::optional<std::string> logo;

  bool operator==(const RawOrveltPluginInterface&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RawOrveltPluginInterface);

// The manifest as its author wrote it. Keys match exactly, unknown keys are skipped, a
// known key given twice fails the read, texts are kept untrimmed.
struct RawOrveltPluginManifest {
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> description;
  std::optional<std::string> min_app_version;  // "minAppVersion"
  std::vector<std::string> platforms;
  std::optional<std::string> skills;
  std::optional<std::string> mcp_servers;  // "mcpServers"
  std::optional<std::string> apps;
  std::optional<std::string> actions;
  std::optional<std::string> media;
  std::map<std::string, std::string> ui;  // slot name to relative path; a repeated slot keeps the last
  RawOrveltPluginPermissions permissions;
  std::optional<RawOrveltPluginInterface> interface;
  RawOrveltPluginHome home;

  bool operator==(const RawOrveltPluginManifest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RawOrveltPluginManifest);

// Where a plugin's manifest lies, relative to its root, in the order they are tried.
inline constexpr std::array<std::string_view, 4> kOrveltPluginManifestLocations = {
    ".vantor-plugin/plugin.json", ".orvelt-plugin/plugin.json", ".codex-plugin/plugin.json", "plugin.json"};

// The manifest file of a plugin folder: the first of ".vantor-plugin/plugin.json",
// ".orvelt-plugin/plugin.json", ".codex-plugin/plugin.json" and "plugin.json" that is a
// regular file (a link to one counts). Reads only metadata.
std::optional<std::filesystem::path> find_orvelt_plugin_manifest_path(const std::filesystem::path& root);

// Reads the manifest text as the record; the error is the JSON reader's message with
// its line and column.
Result<RawOrveltPluginManifest> parse_orvelt_plugin_manifest(std::string_view text);

// Finds, reads, completes (a blank name becomes the folder's name, else "plugin") and
// validates the manifest of a plugin folder. Errors: "missing .vantor-plugin/plugin.json",
// "failed to read plugin manifest: …", "failed to parse plugin manifest: …", or the
// validation's text.
Result<RawOrveltPluginManifest> load_orvelt_plugin_manifest(const std::filesystem::path& root);

// One of the 27 capability names, compared byte for byte.
bool is_known_plugin_capability(std::string_view name);

// The store name of a plugin's skill: unchanged when it already begins with
// "<plugin name>:", else that prefix followed by the skill name.
std::string normalize_plugin_skill_name(std::string_view plugin_name, std::string_view skill_name);

// The text to run for a command or argument of a plugin's MCP server: a value beginning
// with "./" is joined to the plugin root; any other value is passed as written. A value
// that is an absolute path, or whose ".." components climb out of the plugin folder,
// is refused: packaged servers run only what lies in their own folder or a program
// found by name.
Result<std::string> resolve_plugin_runtime_path(const std::filesystem::path& root, std::string_view value);

// True when the "/"-separated components of a relative text, read left to right, never
// climb above where they start ("a/../b" stays, "a/../../b" does not; "." is ignored).
bool relative_text_stays_inside(std::string_view text);

// A manifest path ("./" and a relative path): nothing when absent or blank, else the
// plugin root joined with its components, or "<label> path must …" when it does not
// start with "./", is "./" alone, holds "..", or has a root or a leading "." component.
Result<std::optional<std::filesystem::path>> validate_manifest_relative_path(
    const std::filesystem::path& root, std::string_view label, const std::optional<std::string>& path);

// The checks a loaded manifest must pass, first failure wins: name, version, capability
// names, network hosts, UI slots, relative paths, default prompts and the home block.
Result<void> validate_orvelt_plugin_manifest(const std::filesystem::path& root,
                                             const RawOrveltPluginManifest& manifest);

}  // namespace vantor::plugin
