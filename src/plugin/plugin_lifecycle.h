#pragma once

// Installing, enabling, disabling and uninstalling plugins. Each operation changes the
// index under the index lock, then rebuilds the enabled plugins' capabilities (its
// answer embedded under "sync"; a failed sync does not fail the operation) and tells
// the front end with "plugins:changed".

#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "plugin/package_sources.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::plugin {

// Installs one package (a folder, or a ZIP archive unpacked in ".tmp/install-<ms>-<pid>-<n>")
// into "cache/<marketplace>/<name>/<version>", replacing an installed copy of that
// version through a staged copy and a backup. Every install is recorded DISABLED, a
// reinstall too (its code is new): the package's servers and skills are registered only
// once the user enables it. A reinstall keeps "installedAt" of the earlier entry. An
// archive's SHA-256 is recorded in the entry as "packageSha256". Answers {"plugin": summary, "success": true, "sync": …}.
Result<Json> install_orvelt_plugin_from_path_for_marketplace(const state::AppHandle& app, AppState& state,
                                                             const std::filesystem::path& source,
                                                             std::string_view marketplace,
                                                             const PluginArchiveLimits& limits = {});

// Switches a plugin on or off ("updatedAt" moves even when the value does not change).
// Answers {"plugin": summary, "success": true, "sync": …}; "plugin `<id>` is not
// installed" for an unknown id.
Result<Json> set_orvelt_plugin_enabled(const state::AppHandle& app, AppState& state, std::string_view id,
                                       bool enabled);

// Removes a plugin from the index and deletes its folder of installed versions, but
// only when that folder lies inside the plugin cache folder. The data folder stays.
// Answers {"pluginId": id, "success": true, "sync": …}.
Result<Json> uninstall_orvelt_plugin(const state::AppHandle& app, AppState& state, std::string_view id);

}  // namespace vantor::plugin
