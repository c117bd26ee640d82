#pragma once

// The plugin store beside the store file: its folders, the plugin index "index.json",
// plugin ids, per-plugin data folders and the summary of an installed plugin.
//
// Layout of "orvelt-plugins": "index.json", "cache/<marketplace>/<name>/<version>" (the
// installed packages), "data/<name>__<marketplace>" (one data folder per plugin, never
// removed by the plugin operations) and ".tmp" (install staging).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "state/app_state.h"

namespace vantor::plugin {

// One installed plugin in the index. Times are epoch milliseconds as decimal text.
struct OrveltPluginIndexEntry {
  bool enabled = false;
  std::string active_version;  // "activeVersion"
  std::string marketplace;
  std::string installed_at;    // "installedAt"
  std::string updated_at;      // "updatedAt"
  std::string root;            // the installed version's folder
  std::vector<std::string> granted_capabilities;  // "grantedCapabilities"
  std::vector<std::string> approval_required;     // "approvalRequired"
  // "packageSha256": lower-case hex SHA-256 of the package archive the plugin was
  // installed from; absent for an install from a folder.
  std::optional<std::string> package_sha256;

  bool operator==(const OrveltPluginIndexEntry&) const = default;
};
VANTOR_DECLARE_RECORD_IO(OrveltPluginIndexEntry);

struct OrveltPluginIndex {
  std::uint32_t schema_version = 1;                         // "schemaVersion"
  std::map<std::string, OrveltPluginIndexEntry> plugins;    // by plugin id, byte order

  bool operator==(const OrveltPluginIndex&) const = default;
};
VANTOR_DECLARE_RECORD_IO(OrveltPluginIndex);

// The description of one installed plugin, built afresh from its index entry and
// manifest. When the manifest cannot be loaded the entry fills what it can and `error`
// holds the loader's text.
struct OrveltPluginSummary {
  std::string id;
  std::string name;
  std::string display_name;
  std::string version;
  std::optional<std::string> description;
  bool enabled = false;
  std::string marketplace;
  std::string installed_at;
  std::string updated_at;
  std::string root;
  std::string data_dir;
  std::vector<std::string> capabilities;
  std::vector<std::string> approval_required;
  std::vector<std::string> ui_slots;
  std::optional<std::string> mcp_servers_path;
  std::optional<std::string> skills_path;
  std::optional<std::string> actions_path;
  std::optional<std::string> media_path;
  std::uint64_t home_widgets = 0;
  std::uint64_t home_quick_actions = 0;
  std::optional<std::string> error;
  std::optional<std::string> package_sha256;  // shown only when the entry has one

  bool operator==(const OrveltPluginSummary&) const = default;
};

// The summary as the front end receives it: keys in byte order.
Json plugin_summary_value(const OrveltPluginSummary& summary);

// An id segment: not blank ("<label> must not be empty") and only ASCII letters,
// digits, "-" and "_" ("<label> only allows ASCII letters, digits, `-`, and `_`").
Result<void> validate_plugin_segment(std::string_view value, std::string_view label);

// "<name>@<marketplace>", both segments ("plugin id must use `<name>@<marketplace>`").
Result<void> validate_plugin_id(std::string_view id);

// The store folders, each created with its parents on every call.
Result<std::filesystem::path> orvelt_plugins_root(const AppState& state);
Result<std::filesystem::path> orvelt_plugin_cache_root(const AppState& state);
Result<std::filesystem::path> orvelt_plugin_data_root(const AppState& state);
// The data folder of a plugin id ("@" replaced by "__"), created.
Result<std::filesystem::path> plugin_data_dir_for_id(const AppState& state, std::string_view id);

// The index. A missing, unreadable or malformed file reads as the empty index; the
// schema version is always 1. Fails only when the store folder cannot be made.
Result<OrveltPluginIndex> load_orvelt_plugin_index(const AppState& state);

// Writes the whole index to a temporary sibling and renames it over "index.json", so a
// crash leaves the old or the new index, never a torn one.
Result<void> write_orvelt_plugin_index(const AppState& state, const OrveltPluginIndex& index);

// Holds the process-wide index lock around loading the index, `change`, and writing it
// back, so overlapping plugin operations never lose each other's entries. `change`
// answers false to leave the file unwritten (the index is still returned).
Result<OrveltPluginIndex> update_orvelt_plugin_index(
    const AppState& state, const std::function<Result<bool>(OrveltPluginIndex&)>& change);

// Removes a folder with its contents or a single file (a link itself, never its
// target); a path that cannot be looked at counts as already gone.
Result<void> remove_path_if_exists(const std::filesystem::path& path);

// Creates a new folder in `parent` (made with its parents) named `prefix`, the epoch
// milliseconds, this process's id and a process-wide counter, then "-" and `suffix`
// when that is not empty. The folder is made exclusively: a name already taken (by
// another install, another process or a leftover) is skipped for the next counter
// value, never reused or removed. Fails with the system's text.
Result<std::filesystem::path> create_unique_plugin_folder(const std::filesystem::path& parent, std::string_view prefix,
                                                          std::string_view suffix = {});

// The summary of an installed plugin; never fails. Creates the plugin's data folder.
OrveltPluginSummary orvelt_plugin_summary(const AppState& state, std::string_view id,
                                          const OrveltPluginIndexEntry& entry);

}  // namespace vantor::plugin
