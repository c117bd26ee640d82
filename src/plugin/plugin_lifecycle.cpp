#include "plugin/plugin_lifecycle.h"

#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "plugin/manifest.h"
#include "plugin/plugin_capabilities.h"
#include "plugin/plugin_store.h"
#include "workspace/local_files.h"

namespace vantor::plugin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPluginsChanged = "plugins:changed";

std::string not_installed_text(std::string_view id) { return fmt::format("plugin `{}` is not installed", id); }

// True when `path` lies strictly below `folder`, links and ".." resolved.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) return false;
  fs::path base = fs::weakly_canonical(folder, error);
  if (error) return false;
  fs::path relative = resolved.lexically_relative(base);
  if (relative.empty() || relative == ".") return false;
  return *relative.begin() != "..";
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return fail(os_error(error));
  return {};
}

// Puts the staged copy in place of the version folder, keeping the earlier copy as a
// backup, and putting it back when that fails. The backup name is claimed as an empty
// folder first (renaming a folder onto an empty one replaces it), so no folder that was
// there before is ever removed. Answers the backup, which the caller removes once the
// install is recorded, or puts back with `take_back_activation` when it cannot be.
Result<std::optional<fs::path>> activate_staged_copy(const fs::path& staged, const fs::path& version_dir,
                                                     std::string_view version) {
  std::error_code error;
  std::optional<fs::path> backup;
  if (fs::exists(fs::symlink_status(version_dir, error))) {
    auto claimed = create_unique_plugin_folder(version_dir.parent_path(), ".backup-", version);
    if (!claimed) return fail("failed to back up existing plugin: " + claimed.error().message());
    if (auto moved = rename_path(version_dir, *claimed); !moved) {
      fs::remove(*claimed, error);
      return fail("failed to back up existing plugin: " + moved.error().message());
    }
    backup = *claimed;
  }
  if (auto moved = rename_path(staged, version_dir); !moved) {
    if (backup) (void)rename_path(*backup, version_dir);
    return fail("failed to activate plugin: " + moved.error().message());
  }
  return backup;
}

// The version folder as it was before `activate_staged_copy`: the earlier copy back in
// place, or no folder where there was none.
void take_back_activation(const fs::path& version_dir, const std::optional<fs::path>& backup) {
  (void)remove_path_if_exists(version_dir);
  if (backup) (void)rename_path(*backup, version_dir);
}

}  // namespace

Result<Json> install_orvelt_plugin_from_path_for_marketplace(const state::AppHandle& app, AppState& state,
                                                             const fs::path& source, std::string_view marketplace,
                                                             const PluginArchiveLimits& limits) {
  if (auto ok = validate_plugin_segment(marketplace, "plugin marketplace"); !ok) return fail(ok.error());
  std::error_code error;
  fs::file_status source_status = fs::status(source, error);
  if (!fs::exists(source_status)) return fail("plugin source does not exist: " + source.string());

  auto plugins_root = orvelt_plugins_root(state);
  if (!plugins_root) return fail(plugins_root.error());
  // Each install claims its own staging folder; a same-millisecond install in this or
  // another process gets another name, and nothing already there is removed.
  auto staging_claim = create_unique_plugin_folder(*plugins_root / ".tmp", "install-");
  if (!staging_claim) return fail(staging_claim.error());
  const fs::path staging = *staging_claim;
  // An install that does not go through leaves nothing of its own: no unpacked archive,
  // no staged copy, and the version folder as it was.
  std::optional<fs::path> staged_folder;
  auto abandon = [&](std::string error) -> Result<Json> {
    (void)remove_path_if_exists(staging);
    if (staged_folder) (void)remove_path_if_exists(*staged_folder);
    return fail(std::move(error));
  };

  fs::path package_root;
  std::optional<std::string> package_sha256;
  if (fs::is_directory(source_status)) {
    auto resolved = resolve_plugin_source_root(source);
    if (!resolved) return abandon(resolved.error().message());
    package_root = *resolved;
  } else {
    auto digest = workspace::file_content_hash(source);
    if (!digest) return abandon(digest.error().message());
    package_sha256 = std::move(*digest);
    auto extracted = extract_plugin_archive(source, staging, limits);
    if (!extracted) return abandon(extracted.error().message());
    package_root = *extracted;
  }

  auto manifest = load_orvelt_plugin_manifest(package_root);
  if (!manifest) return abandon(manifest.error().message());
  const std::string version = manifest->version.value_or("local");
  const std::string id = fmt::format("{}@{}", manifest->name, marketplace);

  auto cache_root = orvelt_plugin_cache_root(state);
  if (!cache_root) return abandon(cache_root.error().message());
  fs::path plugin_dir = *cache_root / std::string(marketplace) / manifest->name;
  fs::path version_dir = plugin_dir / version;
  auto staged_claim = create_unique_plugin_folder(plugin_dir, ".staged-", version);
  if (!staged_claim) return abandon(staged_claim.error().message());
  const fs::path staged = *staged_claim;
  staged_folder = staged;
  if (auto copied = copy_plugin_dir_secure(package_root, staged); !copied) return abandon(copied.error().message());
  if (auto staged_manifest = load_orvelt_plugin_manifest(staged); !staged_manifest) {
    return abandon(staged_manifest.error().message());
  }
  auto activated = activate_staged_copy(staged, version_dir, version);
  if (!activated) return abandon(activated.error().message());
  staged_folder.reset();
  (void)remove_path_if_exists(staging);

  const std::string now = now_iso();
  auto index = update_orvelt_plugin_index(state, [&](OrveltPluginIndex& current) -> Result<bool> {
    OrveltPluginIndexEntry entry;
    entry.enabled = false;
    entry.active_version = version;
    entry.marketplace = std::string(marketplace);
    auto earlier = current.plugins.find(id);
    entry.installed_at = earlier != current.plugins.end() ? earlier->second.installed_at : now;
    entry.updated_at = now;
    entry.root = version_dir.string();
    entry.granted_capabilities = manifest->permissions.capabilities;
    entry.approval_required = manifest->permissions.approval_required;
    entry.package_sha256 = package_sha256;
    current.plugins[id] = std::move(entry);
    return true;
  });
  if (!index) {
    take_back_activation(version_dir, *activated);
    return fail(index.error());
  }
  if (*activated) (void)remove_path_if_exists(**activated);

  Json sync = plugin_sync_value(state);
  auto entry = index->plugins.find(id);
  if (entry == index->plugins.end()) return fail("installed plugin index entry missing");
  OrveltPluginSummary summary = orvelt_plugin_summary(state, id, entry->second);
  state::emit_best_effort(app, kPluginsChanged, Json{{"at", now_iso()}, {"pluginId", id}});
  return Json{{"plugin", plugin_summary_value(summary)}, {"success", true}, {"sync", std::move(sync)}};
}

Result<Json> set_orvelt_plugin_enabled(const state::AppHandle& app, AppState& state, std::string_view id,
                                       bool enabled) {
  if (auto ok = validate_plugin_id(id); !ok) return fail(ok.error());
  std::optional<OrveltPluginIndexEntry> changed;
  auto index = update_orvelt_plugin_index(state, [&](OrveltPluginIndex& current) -> Result<bool> {
    auto found = current.plugins.find(std::string(id));
    if (found == current.plugins.end()) return fail(not_installed_text(id));
    found->second.enabled = enabled;
    found->second.updated_at = now_iso();
    changed = found->second;
    return true;
  });
  if (!index) return fail(index.error());
  OrveltPluginSummary summary = orvelt_plugin_summary(state, id, *changed);
  Json sync = plugin_sync_value(state);
  state::emit_best_effort(app, kPluginsChanged,
                          Json{{"at", now_iso()}, {"enabled", enabled}, {"pluginId", std::string(id)}});
  return Json{{"plugin", plugin_summary_value(summary)}, {"success", true}, {"sync", std::move(sync)}};
}

Result<Json> uninstall_orvelt_plugin(const state::AppHandle& app, AppState& state, std::string_view id) {
  if (auto ok = validate_plugin_id(id); !ok) return fail(ok.error());
  auto index = update_orvelt_plugin_index(state, [&](OrveltPluginIndex& current) -> Result<bool> {
    auto found = current.plugins.find(std::string(id));
    if (found == current.plugins.end()) return fail(not_installed_text(id));
    fs::path plugin_dir = fs::path(found->second.root).parent_path();
    if (!plugin_dir.empty()) {
      auto cache_root = orvelt_plugin_cache_root(state);
      if (!cache_root) return fail(cache_root.error());
      if (lies_inside(plugin_dir, *cache_root)) {
        if (auto removed = remove_path_if_exists(plugin_dir); !removed) return fail(removed.error());
      }
    }
    current.plugins.erase(found);
    return true;
  });
  if (!index) return fail(index.error());
  Json sync = plugin_sync_value(state);
  state::emit_best_effort(app, kPluginsChanged, Json{{"at", now_iso()}, {"pluginId", std::string(id)}});
  return Json{{"pluginId", std::string(id)}, {"success", true}, {"sync", std::move(sync)}};
}

}  // namespace vantor::plugin
