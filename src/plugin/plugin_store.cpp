#include "plugin/plugin_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "plugin/manifest.h"
#include "helpers/json_files.h"
#include "record_io/codec.h"
#include "workspace/workspace.h"

namespace vantor {

VANTOR_RECORD(plugin::OrveltPluginIndexEntry, "OrveltPluginIndexEntry",
    required("enabled", &R::enabled), required("activeVersion", &R::active_version),
    required("marketplace", &R::marketplace), required("installedAt", &R::installed_at),
    required("updatedAt", &R::updated_at), required("root", &R::root),
    defaulted("grantedCapabilities", &R::granted_capabilities),
    defaulted("approvalRequired", &R::approval_required),
    optional("packageSha256", &R::package_sha256).skip_if_absent());

VANTOR_RECORD(plugin::OrveltPluginIndex, "OrveltPluginIndex",
    required("schemaVersion", &R::schema_version), defaulted("plugins", &R::plugins));

}  // namespace vantor

namespace vantor::plugin {

VANTOR_DEFINE_RECORD_IO(OrveltPluginIndexEntry)
VANTOR_DEFINE_RECORD_IO(OrveltPluginIndex)

namespace {

namespace fs = std::filesystem;

// Serialises every load-change-write of the index in this process.
std::recursive_mutex& index_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

bool is_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

Result<fs::path> created_folder(Result<fs::path> parent, std::string_view child) {
  if (!parent) return parent;
  fs::path folder = *parent / child;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return folder;
}

Json manifest_optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

std::optional<std::string> resolved_manifest_path(const fs::path& root, std::string_view label,
                                                  const std::optional<std::string>& value) {
  auto resolved = validate_manifest_relative_path(root, label, value);
  if (!resolved || !*resolved) return std::nullopt;
  return (*resolved)->string();
}

}  // namespace

Json plugin_summary_value(const OrveltPluginSummary& summary) {
  Json value = {{"id", summary.id},
                {"name", summary.name},
                {"displayName", summary.display_name},
                {"version", summary.version},
                {"description", manifest_optional_text(summary.description)},
                {"enabled", summary.enabled},
                {"marketplace", summary.marketplace},
                {"installedAt", summary.installed_at},
                {"updatedAt", summary.updated_at},
                {"root", summary.root},
                {"dataDir", summary.data_dir},
                {"capabilities", summary.capabilities},
                {"approvalRequired", summary.approval_required},
                {"uiSlots", summary.ui_slots},
                {"mcpServersPath", manifest_optional_text(summary.mcp_servers_path)},
                {"skillsPath", manifest_optional_text(summary.skills_path)},
                {"actionsPath", manifest_optional_text(summary.actions_path)},
                {"mediaPath", manifest_optional_text(summary.media_path)},
                {"homeWidgets", summary.home_widgets},
                {"homeQuickActions", summary.home_quick_actions},
                {"error", manifest_optional_text(summary.error)}};
  if (summary.package_sha256) value["packageSha256"] = *summary.package_sha256;
  return value;
}

Result<void> validate_plugin_segment(std::string_view value, std::string_view label) {
  if (is_blank(value)) return fail(fmt::format("{} must not be empty", label));
  for (char c : value) {
    if (!is_segment_char(c)) return fail(fmt::format("{} only allows ASCII letters, digits, `-`, and `_`", label));
  }
  return {};
}

Result<void> validate_plugin_id(std::string_view id) {
  std::size_t at = id.rfind('@');
  if (at == std::string_view::npos) return fail("plugin id must use `<name>@<marketplace>`");
  if (auto ok = validate_plugin_segment(id.substr(0, at), "plugin name"); !ok) return ok;
  return validate_plugin_segment(id.substr(at + 1), "plugin marketplace");
}

Result<fs::path> orvelt_plugins_root(const AppState& state) {
  auto store = workspace::store_root(state);
  if (!store) return store;
  std::error_code error;
  fs::create_directories(*store, error);
  if (error) return fail(os_error(error));
  return created_folder(*store, "orvelt-plugins");
}

Result<fs::path> orvelt_plugin_cache_root(const AppState& state) {
  return created_folder(orvelt_plugins_root(state), "cache");
}

Result<fs::path> orvelt_plugin_data_root(const AppState& state) {
  return created_folder(orvelt_plugins_root(state), "data");
}

Result<fs::path> plugin_data_dir_for_id(const AppState& state, std::string_view id) {
  if (auto ok = validate_plugin_id(id); !ok) return fail(ok.error());
  std::string folder_name;
  for (char c : id) {
    if (c == '@') {
      folder_name += "__";
    } else {
      folder_name.push_back(c);
    }
  }
  return created_folder(orvelt_plugin_data_root(state), folder_name);
}

Result<OrveltPluginIndex> load_orvelt_plugin_index(const AppState& state) {
  std::lock_guard lock(index_mutex());
  auto root = orvelt_plugins_root(state);
  if (!root) return fail(root.error());
  Json value = helpers::read_json_value_or(*root / "index.json",
                                           Json{{"plugins", Json::object()}, {"schemaVersion", 1}});
  auto index = record_io::from_value<OrveltPluginIndex>(std::move(value));
  OrveltPluginIndex loaded = index ? std::move(*index) : OrveltPluginIndex{};
  loaded.schema_version = 1;
  return loaded;
}

Result<void> write_orvelt_plugin_index(const AppState& state, const OrveltPluginIndex& index) {
  std::lock_guard lock(index_mutex());
  auto root = orvelt_plugins_root(state);
  if (!root) return fail(root.error());
  OrveltPluginIndex written = index;
  written.schema_version = 1;
  return helpers::write_json_value(*root / "index.json", record_io::to_value(written));
}

Result<OrveltPluginIndex> update_orvelt_plugin_index(
    const AppState& state, const std::function<Result<bool>(OrveltPluginIndex&)>& change) {
  std::lock_guard lock(index_mutex());
  auto index = load_orvelt_plugin_index(state);
  if (!index) return index;
  auto changed = change(*index);
  if (!changed) return fail(changed.error());
  if (*changed) {
    if (auto written = write_orvelt_plugin_index(state, *index); !written) return fail(written.error());
  }
  return index;
}

Result<void> remove_path_if_exists(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return {};
  // The link itself is what goes: remove_all never follows a link it meets.
  fs::file_status own = fs::symlink_status(path, error);
  if (!error && fs::is_directory(own)) {
    fs::remove_all(path, error);
  } else {
    fs::remove(path, error);
  }
  if (error) return fail(os_error(error));
  return {};
}

Result<fs::path> create_unique_plugin_folder(const fs::path& parent, std::string_view prefix, std::string_view suffix) {
  static std::atomic<std::uint64_t> counter{0};
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return fail(os_error(error));
  // A bounded number of tries: each taken name moves the counter on, so only a folder
  // full of leftovers with exactly these names could exhaust them.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = fmt::format("{}{}-{}-{}", prefix, std::max<std::int64_t>(unique_ms(), 0),
                                   static_cast<long>(::getpid()), counter.fetch_add(1));
    if (!suffix.empty()) name = fmt::format("{}-{}", name, suffix);
    fs::path folder = parent / name;
    // mkdir itself is the claim: it fails on any existing entry, links included.
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST) return fail(os_error(std::error_code(errno, std::generic_category())));
  }
  return fail(os_error(std::make_error_code(std::errc::file_exists)));
}

OrveltPluginSummary orvelt_plugin_summary(const AppState& state, std::string_view id,
                                          const OrveltPluginIndexEntry& entry) {
  OrveltPluginSummary summary;
  summary.id = std::string(id);
  summary.enabled = entry.enabled;
  summary.marketplace = entry.marketplace;
  summary.installed_at = entry.installed_at;
  summary.updated_at = entry.updated_at;
  summary.root = entry.root;
  summary.package_sha256 = entry.package_sha256;
  if (auto data_dir = plugin_data_dir_for_id(state, id)) summary.data_dir = data_dir->string();

  fs::path root(entry.root);
  auto manifest = load_orvelt_plugin_manifest(root);
  if (!manifest) {
    std::size_t at = id.rfind('@');
    summary.name = std::string(at == std::string_view::npos ? id : id.substr(0, at));
    summary.display_name = summary.name;
    summary.version = entry.active_version;
    summary.capabilities = entry.granted_capabilities;
    summary.approval_required = entry.approval_required;
    summary.error = manifest.error().message();
    return summary;
  }
  summary.name = manifest->name;
  summary.display_name = manifest->name;
  if (manifest->interface && manifest->interface->display_name && !is_blank(*manifest->interface->display_name)) {
    summary.display_name = std::string(trim_text(*manifest->interface->display_name));
  }
  summary.version = manifest->version.value_or("local");
  summary.description = manifest->description;
  summary.capabilities = manifest->permissions.capabilities;
  summary.approval_required = manifest->permissions.approval_required;
  for (const auto& slot : manifest->ui) summary.ui_slots.push_back(slot.first);
  summary.mcp_servers_path = resolved_manifest_path(root, "mcpServers", manifest->mcp_servers);
  summary.skills_path = resolved_manifest_path(root, "skills", manifest->skills);
  summary.actions_path = resolved_manifest_path(root, "actions", manifest->actions);
  summary.media_path = resolved_manifest_path(root, "media", manifest->media);
  summary.home_widgets = manifest->home.widgets.size() + manifest->home.sidebar_sections.size();
  summary.home_quick_actions = manifest->home.quick_actions.size();
  return summary;
}

}  // namespace vantor::plugin
