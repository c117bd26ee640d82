#include "manuscript_package/theme/theme_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/keyed_mutex.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "manuscript_package/package.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/theme/builtin_theme.h"
#include "workspace/chat_helpers.h"

namespace vantor::manuscript_package::theme {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kThemeAssetsFolderName = "richpost-theme-assets";
constexpr std::string_view kLegacyThemeListName = "richpost-themes.json";
constexpr std::string_view kThemeTemplateName = "richpost-theme-template.md";

Result<void> write_theme_list_while_locked(const fs::path& package_folder, const std::vector<RichpostThemeSpec>& specs);

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool exists_at_all(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

std::string cleaned_theme_id(std::string_view id) { return sanitize_richpost_master_name(id).value_or("theme"); }

fs::path themes_folder(const fs::path& package_folder) {
  return helpers::package_workspace_root_path(package_folder) / "themes";
}

Result<void> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return {};
}

bool usable(const RichpostThemeSpec& theme_record) { return !is_blank(theme_record.id) && !is_blank(theme_record.label); }

void sort_by_label_then_id(std::vector<RichpostThemeSpec>& specs) {
  std::stable_sort(specs.begin(), specs.end(), [](const RichpostThemeSpec& a, const RichpostThemeSpec& b) {
    if (a.label != b.label) return a.label < b.label;
    return a.id < b.id;
  });
}

bool has_id(const std::vector<RichpostThemeSpec>& specs, std::string_view id) {
  return std::any_of(specs.begin(), specs.end(), [&](const RichpostThemeSpec& theme_record) { return theme_record.id == id; });
}

// The folders of a folder in listing order; nothing when it cannot be listed.
std::vector<fs::path> child_folders(const fs::path& folder) {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) folders.push_back(it->path());
  }
  return folders;
}

Result<std::string> read_file_whole(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fail(last_os_error());
  std::string bytes;
  char buffer[1 << 16];
  while (true) {
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
    bytes.append(buffer, count);
    if (count < sizeof buffer) break;
  }
  const bool failed = std::ferror(file) != 0;
  std::string message = failed ? last_io_error_text() : std::string();
  std::fclose(file);
  if (failed) return fail(std::move(message));
  return bytes;
}

bool path_is_within(const fs::path& path, const fs::path& root) {
  auto relative = path.lexically_relative(root);
  if (relative.empty()) return false;
  const auto first = *relative.begin();
  return first != ".." && !relative.is_absolute();
}

// A stored background path names a file only inside the given root: no ".." segment,
// and no link that leads out of the root.
std::optional<fs::path> existing_file_inside(const fs::path& root, const std::string& relative) {
  const fs::path candidate = root / relative;
  if (!is_file(candidate)) return std::nullopt;
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error) return std::nullopt;
  const fs::path real_file = fs::canonical(candidate, error);
  if (error || !path_is_within(real_file, real_root)) return std::nullopt;
  return candidate;
}

bool looks_absolute(std::string_view stored) {
  const std::string_view text = trim_text(stored);
  if (text.starts_with('/') || text.starts_with('\\')) return true;
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

Json index_entry_value(const RichpostThemeSpec& theme_record) {
  return Json{{"description", theme_record.description}, {"id", theme_record.id}, {"label", theme_record.label}, {"source", theme_record.source}};
}

std::optional<RichpostThemeSpec> read_usable_spec(const Json& value) {
  auto theme_record = read_richpost_theme_spec(value);
  if (!theme_record || !usable(*theme_record)) return std::nullopt;
  if (is_blank(theme_record->source)) theme_record->source = "custom";
  return std::move(*theme_record);
}

// The files below `source` copied to the same places below `destination` (created);
// with `replace` unset, files already at the destination stay as they are.
Result<void> copy_folder_files(const fs::path& source, const fs::path& destination, bool replace) {
  if (!is_folder(source)) return {};
  if (auto made = create_folder(destination); !made) return made;
  std::error_code error;
  fs::directory_iterator it(source, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path target = destination / it->path().filename();
    std::error_code type_error;
    if (it->is_directory(type_error)) {
      if (auto copied = copy_folder_files(it->path(), target, replace); !copied) return copied;
    } else if (it->is_regular_file(type_error) && (replace || !exists_at_all(target))) {
      if (auto copied = copy_if_exists(it->path(), target); !copied) return copied;
    }
  }
  if (error) return fail(os_error(error));
  return {};
}

// Whether every file below `folder` (its configuration file `config` aside, which the
// caller has rewritten elsewhere) lies at the same place below `target` with the same
// bytes, so removing `folder` loses nothing; with `missing_is_held`, a file that has no
// counterpart yet counts as held (it can still be carried). Anything that is neither a
// file nor a folder, or cannot be read, counts as not held.
bool theme_files_held_in(const fs::path& folder, const fs::path& target, const fs::path& config,
                         bool missing_is_held) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path entry = it->path();
    const fs::path counterpart = target / entry.filename();
    std::error_code type_error;
    if (it->is_directory(type_error)) {
      if (!theme_files_held_in(entry, counterpart, config, missing_is_held)) return false;
      continue;
    }
    if (entry == config) continue;
    if (!it->is_regular_file(type_error)) return false;
    if (missing_is_held && !exists_at_all(counterpart)) continue;
    auto bytes = read_file_whole(entry);
    if (!bytes || !is_file(counterpart) || !helpers::file_holds_bytes(counterpart, *bytes)) return false;
  }
  return !error;
}

// Copies every file of a theme folder but its configuration file `config` to the same
// place below `target`, never over a file already there: the tokens, masters and
// assets, and also a theme's own fonts, notes or pictures, which its masters may link
// to by relative paths.
Result<void> carry_theme_files(const fs::path& folder, const fs::path& target, const fs::path& config) {
  if (auto made = create_folder(target); !made) return made;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path entry = it->path();
    const fs::path counterpart = target / entry.filename();
    std::error_code type_error;
    if (it->is_directory(type_error)) {
      if (auto copied = copy_folder_files(entry, counterpart, false); !copied) return copied;
    } else if (entry != config && it->is_regular_file(type_error) && !exists_at_all(counterpart)) {
      if (auto copied = copy_if_exists(entry, counterpart); !copied) return copied;
    }
  }
  if (error) return fail(os_error(error));
  return {};
}

// Removes from a migrated theme folder what now lies in `target` with the same bytes,
// and its configuration file `config` (carried in its migrated form), then the folders
// this leaves empty. What could not be carried (a file the target already held
// otherwise, a link, anything unreadable) stays where it was; with its configuration
// gone the folder is not migrated again.
void remove_carried_theme_files(const fs::path& folder, const fs::path& target, const fs::path& config) {
  std::vector<fs::path> carried;
  std::vector<fs::path> folders;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path entry = it->path();
    std::error_code type_error;
    if (it->is_symlink(type_error)) continue;
    if (it->is_directory(type_error)) {
      folders.push_back(entry);
      continue;
    }
    if (!it->is_regular_file(type_error)) continue;
    if (entry == config) {
      carried.push_back(entry);
      continue;
    }
    auto bytes = read_file_whole(entry);
    const fs::path counterpart = target / entry.filename();
    if (bytes && is_file(counterpart) && helpers::file_holds_bytes(counterpart, *bytes)) carried.push_back(entry);
  }
  for (const fs::path& file : carried) fs::remove(file, error);
  for (const fs::path& child : folders) remove_carried_theme_files(child, target / child.filename(), config);
  fs::remove(folder, error);  // only when nothing is left in it
}

bool background_lies_in(const fs::path& package_folder, const RichpostThemeSpec& theme_record, const fs::path& folder) {
  std::error_code error;
  const fs::path real_folder = fs::canonical(folder, error);
  if (error) return true;
  for (const std::string* stored :
       {&theme_record.cover_background_path, &theme_record.body_background_path, &theme_record.ending_background_path}) {
    auto file = resolve_richpost_theme_background_absolute_path(package_folder, *stored);
    if (!file) continue;
    const fs::path real_file = fs::canonical(*file, error);
    if (error || path_is_within(real_file, real_folder)) return true;
  }
  return false;
}

// A theme folder left outside the written list is removed only when nothing of it is
// lost: it must hold the very theme that now lives in the folder of its cleaned id, its
// files are carried there first (never over a file already there), every one of them
// must then be found there with the same bytes, and no background of the theme may
// still point into it. Anything else (a folder without a readable theme, a theme the
// list dropped, a copy of a theme whose masters were edited) stays as the user left it.
void prune_carried_over_folder(const fs::path& package_folder, const fs::path& themes,
                               const std::set<std::string>& kept, const fs::path& folder) {
  auto config = resolve_richpost_theme_config_path_in_root(folder);
  if (!config) return;
  auto theme_record = read_richpost_theme_spec_from_config_path(*config);
  if (!theme_record) return;
  const std::string id = cleaned_theme_id(theme_record->id);
  if (!kept.contains(id)) return;
  const fs::path target = themes / id;
  auto target_config = resolve_richpost_theme_config_path_in_root(target);
  if (!target_config) return;
  auto target_spec = read_richpost_theme_spec_from_config_path(*target_config);
  if (!target_spec || *target_spec != *theme_record) return;
  if (background_lies_in(package_folder, *theme_record, folder)) return;
  // Compared by content, not by name: a duplicated folder whose masters were edited
  // differs from the kept theme and stays, and nothing is carried into the kept theme
  // for a folder that stays anyway.
  if (!theme_files_held_in(folder, target, *config, true)) return;
  if (!carry_theme_files(folder, target, *config)) return;
  if (!theme_files_held_in(folder, target, *config, false)) return;
  std::error_code error;
  fs::remove_all(folder, error);
}

void prune_theme_folders(const fs::path& package_folder, const fs::path& themes, const std::set<std::string>& kept) {
  for (const fs::path& folder : child_folders(themes)) {
    const std::string name = utf8_lossy(folder.filename().string());
    if (kept.contains(name) || name == kThemeAssetsFolderName) continue;
    prune_carried_over_folder(package_folder, themes, kept, folder);
  }
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const bool equivalent = fs::equivalent(a, b, error);
  if (!error) return equivalent;
  return a.lexically_normal() == b.lexically_normal();
}

// Moves the themes a package kept in its own "themes" folder into the workspace, each
// with every file of its folder (fonts and notes beside the masters too). Only what was
// carried over is removed afterwards: entries that are no theme stay, and so do the
// files of a theme folder that could not be carried (one the workspace's theme folder
// already held with other bytes, say).
Result<void> migrate_package_themes_folder(const fs::path& package_folder, const fs::path& package_themes,
                                           const fs::path& themes) {
  if (auto made = create_folder(themes); !made) return made;
  std::vector<RichpostThemeSpec> existing = read_custom_richpost_theme_specs_from_dirs(package_folder);
  bool changed = false;
  struct CarriedFolder {
    fs::path folder;
    fs::path target;
    fs::path config;
  };
  std::vector<CarriedFolder> carried;
  std::error_code error;
  fs::directory_iterator it(package_themes, error);
  if (error) return fail(os_error(error));
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code type_error;
    if (!it->is_directory(type_error)) continue;
    const fs::path folder = it->path();
    const fs::path config = resolve_richpost_theme_config_path_in_root(folder).value_or(folder / "theme.json");
    auto legacy = read_richpost_theme_spec_from_config_path(config);
    if (!legacy) continue;
    auto migrated = migrate_legacy_richpost_theme_spec(package_folder, *legacy, existing);
    if (!migrated) return fail(std::move(migrated.error()));
    const std::string id = cleaned_theme_id(migrated->id);
    const fs::path target = themes / id;
    if (auto made = create_folder(target); !made) return made;
    if (auto copied = copy_if_exists(folder / "layout.tokens.json", target / "layout.tokens.json"); !copied)
      return copied;
    if (auto copied = copy_dir_contents_if_exists(folder / "masters", target / "masters"); !copied) return copied;
    if (auto copied = copy_dir_contents_if_exists(folder / "assets", target / "assets"); !copied) return copied;
    if (auto copied = carry_theme_files(folder, target, config); !copied) return copied;
    if (auto written = write_richpost_theme_json_if_changed(helpers::package_richpost_theme_config_path(package_folder, id),
                                                            richpost_theme_spec_storage_value(*migrated));
        !written) {
      return written;
    }
    std::erase_if(existing, [&](const RichpostThemeSpec& theme_record) { return theme_record.id == migrated->id; });
    existing.push_back(std::move(*migrated));
    carried.push_back(CarriedFolder{folder, target, config});
    changed = true;
  }

  const fs::path package_template = package_themes / kThemeTemplateName;
  const fs::path workspace_template = helpers::package_richpost_theme_template_path(package_folder);
  bool template_carried = false;
  if (is_file(package_template) && !exists_at_all(workspace_template)) {
    if (auto copied = copy_if_exists(package_template, workspace_template); !copied) return copied;
    template_carried = true;
  }
  if (changed) {
    sort_by_label_then_id(existing);
    if (auto written = write_theme_list_while_locked(package_folder, existing); !written) return written;
  }

  for (const CarriedFolder& theme : carried) remove_carried_theme_files(theme.folder, theme.target, theme.config);
  if (template_carried) fs::remove(package_template, error);
  fs::remove(package_themes, error);  // only when nothing else is left in it
  return {};
}

// The elements of a legacy theme list that do not read as usable themes (written by an
// older version without a key the record now needs, or edited by hand), as they stand.
Json unread_legacy_theme_items(const fs::path& list) {
  Json unread = Json::array();
  const Json document = helpers::read_json_value_or(list, Json(nullptr));
  const Json* items = json_member(&document, "items");
  if (items == nullptr || !items->is_array()) return unread;
  for (const Json& item : *items) {
    auto theme_record = read_richpost_theme_spec(item);
    if (!theme_record || !usable(*theme_record)) unread.push_back(item);
  }
  return unread;
}

// Whether a package's legacy theme list holds something the migration could not read:
// elements that are no usable theme, an "items" that is no list, or a file that is not
// JSON at all. Such a list is the only place those themes live, so it is never deleted.
bool legacy_list_holds_unread_themes(const fs::path& list) {
  if (!is_file(list)) return false;
  const Json document = helpers::read_json_value_or(list, Json(nullptr));
  if (document.is_null()) {
    auto bytes = read_file_whole(list);
    return !bytes || !is_blank(*bytes);
  }
  const Json* items = json_member(&document, "items");
  if (items == nullptr || items->is_null()) return false;
  if (!items->is_array()) return true;
  return !unread_legacy_theme_items(list).empty();
}

void migrate_legacy_theme_lists(const fs::path& package_folder) {
  const fs::path package_list = package_folder / kLegacyThemeListName;
  std::vector<RichpostThemeSpec> legacy = read_richpost_theme_specs_from_path(package_list);
  for (auto& theme_record : read_richpost_theme_specs_from_path(helpers::workspace_richpost_themes_path(package_folder))) {
    legacy.push_back(std::move(theme_record));
  }
  std::error_code error;
  // Deleted only once every theme it held lives in a theme folder.
  const bool keep_package_list = legacy_list_holds_unread_themes(package_list);
  if (legacy.empty()) {
    if (!keep_package_list) fs::remove(package_list, error);
    return;
  }
  std::vector<RichpostThemeSpec> existing = read_custom_richpost_theme_specs_from_dirs(package_folder);
  bool changed = false;
  for (const RichpostThemeSpec& theme_record : legacy) {
    if (has_id(existing, theme_record.id)) continue;
    auto migrated = migrate_legacy_richpost_theme_spec(package_folder, theme_record, existing);
    if (!migrated) return;
    existing.push_back(std::move(*migrated));
    changed = true;
  }
  if (changed) {
    sort_by_label_then_id(existing);
    if (!write_theme_list_while_locked(package_folder, existing)) return;
  }
  if (!keep_package_list) fs::remove(package_list, error);
}

}  // namespace

// Everything that writes one workspace's theme files runs under this lock: two package
// states built at once must not migrate the same legacy theme twice (both taking its
// id, one overwriting the other's files) or prune each other's work.
std::unique_lock<std::mutex> lock_richpost_theme_root(const fs::path& package_folder) {
  static KeyedMutexes locks;
  const fs::path themes = themes_folder(package_folder);
  std::error_code error;
  fs::path key = fs::weakly_canonical(themes, error);
  if (error) key = fs::absolute(themes, error).lexically_normal();
  return locks.lock(key.string());
}

namespace {

// The theme files last found holding given bytes, with the version they were found in:
// the built-in theme is checked on every catalog build, and a file still in that version
// need not be read again to know it holds them.
struct CheckedThemeFile {
  FileStamp stamp;
  std::string bytes;
};

constexpr std::size_t kCheckedThemeFiles = 64;

std::mutex& checked_theme_files_guard() {
  static std::mutex guard;
  return guard;
}

std::map<std::string, CheckedThemeFile>& checked_theme_files() {
  static std::map<std::string, CheckedThemeFile> files;
  return files;
}

bool checked_to_hold(const fs::path& file, std::string_view bytes) {
  const auto stamp = file_stamp(file);
  if (!stamp) return false;
  const std::lock_guard<std::mutex> lock(checked_theme_files_guard());
  const auto& files = checked_theme_files();
  const auto found = files.find(file.native());
  return found != files.end() && found->second.stamp == *stamp && found->second.bytes == bytes;
}

void remember_holding(const fs::path& file, std::string_view bytes) {
  const auto stamp = file_stamp(file);
  const std::lock_guard<std::mutex> lock(checked_theme_files_guard());
  auto& files = checked_theme_files();
  if (!stamp) {
    files.erase(file.native());
    return;
  }
  if (files.size() >= kCheckedThemeFiles && !files.contains(file.native())) files.clear();
  files.insert_or_assign(file.native(), CheckedThemeFile{*stamp, std::string(bytes)});
}

}  // namespace

bool richpost_theme_file_known_to_hold(const fs::path& file, std::string_view bytes) {
  return checked_to_hold(file, bytes);
}

Result<void> write_richpost_theme_file_if_changed(const fs::path& file, std::string_view bytes) {
  if (checked_to_hold(file, bytes)) return {};
  if (!helpers::file_holds_bytes(file, bytes)) {
    if (auto written = helpers::replace_text_file_whole(file, bytes); !written) return written;
  }
  remember_holding(file, bytes);
  return {};
}

// Compared as values, so a file that differs only in layout (the built-in theme's
// final line break) is not rewritten back and forth.
Result<void> write_richpost_theme_json_if_changed(const fs::path& file, const Json& value) {
  if (is_file(file) && helpers::read_json_value_or(file, Json(nullptr)) == value) return {};
  return helpers::write_json_value(file, value);
}

namespace {

struct KeptCatalogs {
  int scopes = 0;
  std::map<fs::path, std::vector<RichpostThemeSpec>> by_package;
};

KeptCatalogs& kept_catalogs() {
  thread_local KeptCatalogs kept;
  return kept;
}

void forget_kept_catalogs() { kept_catalogs().by_package.clear(); }

std::vector<RichpostThemeSpec> build_theme_catalog(const fs::path& package) {
  const auto lock = lock_richpost_theme_root(package);
  (void)ensure_bundled_richpost_themes_while_locked(package);

  const fs::path themes = themes_folder(package);
  const fs::path package_themes = package / "themes";
  if (is_folder(package_themes) && !same_folder(package_themes, themes)) {
    if (migrate_package_themes_folder(package, package_themes, themes)) migrate_legacy_theme_lists(package);
  } else {
    migrate_legacy_theme_lists(package);
  }
  return read_custom_richpost_theme_specs_from_dirs(package);
}

}  // namespace

ThemeCatalogReadOnce::ThemeCatalogReadOnce() { ++kept_catalogs().scopes; }

ThemeCatalogReadOnce::~ThemeCatalogReadOnce() {
  if (--kept_catalogs().scopes == 0) forget_kept_catalogs();
}

std::vector<RichpostThemeSpec> richpost_theme_catalog_for_package(const std::optional<fs::path>& package_folder) {
  if (!package_folder) return {};
  KeptCatalogs& kept = kept_catalogs();
  if (kept.scopes == 0) return build_theme_catalog(*package_folder);
  const auto found = kept.by_package.find(*package_folder);
  if (found != kept.by_package.end()) return found->second;
  std::vector<RichpostThemeSpec> catalog = build_theme_catalog(*package_folder);
  kept.by_package.emplace(*package_folder, catalog);
  return catalog;
}

RichpostThemeSpec richpost_theme_spec_from_manifest(const std::optional<fs::path>& package_folder,
                                                    const Json& manifest) {
  if (auto chosen = json_values::text_member(manifest, "richpostThemeId"); chosen && !is_blank(*chosen)) {
    const std::string_view id = trim_text(*chosen);
    for (RichpostThemeSpec& theme_record : richpost_theme_catalog_for_package(package_folder)) {
      if (theme_record.id == id) return std::move(theme_record);
    }
  }
  if (auto snapshot = richpost_theme_spec_from_manifest_snapshot(manifest)) return std::move(*snapshot);
  return default_richpost_theme_spec();
}

std::optional<RichpostThemeSpec> richpost_theme_spec_from_manifest_snapshot(const Json& manifest) {
  const Json* snapshot = json_member(&manifest, "richpostThemeSnapshot");
  if (snapshot == nullptr) return std::nullopt;
  return read_usable_spec(*snapshot);
}

Json richpost_theme_state_value(const std::optional<fs::path>& package_folder, const Json& manifest) {
  return index_entry_value(richpost_theme_spec_from_manifest(package_folder, manifest));
}

Json richpost_theme_catalog_value_for_manifest(const std::optional<fs::path>& package_folder, const Json& manifest) {
  std::vector<RichpostThemeSpec> catalog = richpost_theme_catalog_for_package(package_folder);
  if (auto snapshot = richpost_theme_spec_from_manifest_snapshot(manifest); snapshot && !has_id(catalog, snapshot->id)) {
    catalog.push_back(std::move(*snapshot));
    sort_by_label_then_id(catalog);
  }
  Json entries = Json::array();
  for (const RichpostThemeSpec& theme_record : catalog) entries.push_back(richpost_theme_catalog_entry_value(theme_record));
  return entries;
}

Result<void> write_custom_richpost_theme_specs(const fs::path& package_folder,
                                               const std::vector<RichpostThemeSpec>& specs) {
  forget_kept_catalogs();
  const auto lock = lock_richpost_theme_root(package_folder);
  return write_theme_list_while_locked(package_folder, specs);
}

namespace {

Result<void> write_theme_list_while_locked(const fs::path& package_folder, const std::vector<RichpostThemeSpec>& specs) {
  if (auto bundled = ensure_bundled_richpost_themes_while_locked(package_folder); !bundled) return bundled;
  const fs::path themes = themes_folder(package_folder);
  if (auto made = create_folder(themes); !made) return made;

  std::set<std::string> kept{kBuiltinRichpostThemeId};
  for (const RichpostThemeSpec& theme_record : specs) {
    const std::string id = cleaned_theme_id(theme_record.id);
    kept.insert(id);
    if (auto made = create_folder(helpers::package_richpost_theme_root_dir(package_folder, id)); !made) return made;
    const fs::path config = helpers::package_richpost_theme_config_path(package_folder, id);
    const fs::path older_config = helpers::package_richpost_theme_root_dir(package_folder, id) / "theme.json";
    if (older_config != config && is_file(older_config)) {
      std::error_code error;
      fs::remove(older_config, error);
    }
    if (auto written = write_richpost_theme_json_if_changed(config, richpost_theme_spec_storage_value(theme_record));
        !written) {
      return written;
    }
  }
  prune_theme_folders(package_folder, themes, kept);

  Json index_items = Json::array();
  Json storage_items = Json::array();
  for (const RichpostThemeSpec& theme_record : specs) {
    index_items.push_back(index_entry_value(theme_record));
    storage_items.push_back(richpost_theme_spec_storage_value(theme_record));
  }
  if (auto written = write_richpost_theme_json_if_changed(helpers::package_richpost_themes_path(package_folder),
                                                          Json{{"items", index_items}, {"version", 2}});
      !written) {
    return written;
  }
  // Themes of an older list that no longer read stay in it as they were, after the
  // current ones: rewriting the list must not drop them.
  const fs::path package_list = package_folder / kLegacyThemeListName;
  for (Json& unread : unread_legacy_theme_items(package_list)) storage_items.push_back(std::move(unread));
  return write_richpost_theme_json_if_changed(package_list, Json{{"items", storage_items}, {"version", 1}});
}

}  // namespace

Result<RichpostThemeSpec> migrate_legacy_richpost_theme_spec(const fs::path& package_folder,
                                                             const RichpostThemeSpec& legacy,
                                                             const std::vector<RichpostThemeSpec>& existing) {
  RichpostThemeSpec theme_record = legacy;
  theme_record.source = "custom";
  if (has_id(existing, theme_record.id)) {
    const std::string base(trim_text(theme_record.id));
    theme_record.id = base;
    for (int n = 2; has_id(existing, theme_record.id); ++n) theme_record.id = base + "-" + std::to_string(n);
  }
  const fs::path workspace = helpers::package_workspace_root_path(package_folder);
  if (auto made = create_folder(workspace / "themes"); !made) return fail(std::move(made.error()));

  struct Slot {
    std::string_view name;
    std::string RichpostThemeSpec::*field;
  };
  for (const Slot slot : {Slot{"cover", &RichpostThemeSpec::cover_background_path},
                          Slot{"body", &RichpostThemeSpec::body_background_path},
                          Slot{"ending", &RichpostThemeSpec::ending_background_path}}) {
    std::string& stored = theme_record.*(slot.field);
    if (is_blank(stored)) continue;
    auto source = resolve_richpost_theme_background_absolute_path(package_folder, stored);
    if (!source) continue;
    const std::string raw_extension = source->extension().string();
    std::string extension = raw_extension.empty() || !is_valid_utf8(raw_extension) ? "png" : raw_extension;
    while (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    while (!extension.empty() && extension.back() == '.') extension.pop_back();
    std::string file_name = std::to_string(now_i64()) + "-" + cleaned_theme_id(theme_record.id) + "-" +
                            sanitize_richpost_master_name(slot.name).value_or(std::string(slot.name));
    if (!is_blank(extension)) file_name += "." + extension;
    const fs::path folder = richpost_theme_background_storage_dir(package_folder, theme_record.id);
    if (auto made = create_folder(folder); !made) return fail(std::move(made.error()));
    const fs::path copy = folder / file_name;
    if (source->lexically_normal() != copy.lexically_normal()) {
      if (auto copied = copy_if_exists(*source, copy); !copied) return fail(std::move(copied.error()));
    }
    const fs::path relative = path_is_within(copy, workspace) ? copy.lexically_relative(workspace) : copy;
    stored = helpers::normalize_relative_path(utf8_lossy(relative.string()));
  }
  return theme_record;
}

std::vector<RichpostThemeSpec> read_custom_richpost_theme_specs_from_dirs(const fs::path& package_folder) {
  std::vector<RichpostThemeSpec> specs;
  for (const fs::path& folder : child_folders(themes_folder(package_folder))) {
    auto config = resolve_richpost_theme_config_path_in_root(folder);
    if (!config) continue;
    if (auto theme_record = read_richpost_theme_spec_from_config_path(*config)) specs.push_back(std::move(*theme_record));
  }
  sort_by_label_then_id(specs);
  return specs;
}

std::optional<fs::path> resolve_richpost_theme_config_path_in_root(const fs::path& theme_dir) {
  std::vector<fs::path> candidates;
  const std::string name = theme_dir.filename().string();
  if (is_valid_utf8(name)) candidates.push_back(theme_dir / (cleaned_theme_id(name) + ".json"));
  if (candidates.empty() || candidates.front() != theme_dir / "theme.json") candidates.push_back(theme_dir / "theme.json");
  for (const fs::path& candidate : candidates) {
    if (is_file(candidate)) return candidate;
  }
  std::error_code error;
  fs::directory_iterator it(theme_dir, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error) || it->path().extension() != ".json") continue;
    if (read_richpost_theme_spec_from_config_path(it->path())) return it->path();
  }
  return std::nullopt;
}

std::optional<RichpostThemeSpec> read_richpost_theme_spec_from_config_path(const fs::path& file) {
  return read_usable_spec(helpers::read_json_value_or(file, nullptr));
}

std::vector<RichpostThemeSpec> read_richpost_theme_specs_from_path(const fs::path& file) {
  const Json list = helpers::read_json_value_or(file, Json{{"items", Json::array()}});
  std::vector<RichpostThemeSpec> specs;
  const Json* items = json_member(&list, "items");
  if (items == nullptr || !items->is_array()) return specs;
  for (const Json& item : *items) {
    auto theme_record = read_richpost_theme_spec(item);
    if (!theme_record || !usable(*theme_record)) continue;
    theme_record->source = "custom";
    specs.push_back(std::move(*theme_record));
  }
  return specs;
}

fs::path richpost_theme_background_storage_dir(const fs::path& package_folder, std::string_view theme_id) {
  return helpers::package_richpost_theme_assets_dir(package_folder, cleaned_theme_id(theme_id));
}

std::optional<fs::path> resolve_richpost_theme_background_absolute_path(const fs::path& package_folder,
                                                                        std::string_view stored_path) {
  if (looks_absolute(stored_path)) return std::nullopt;
  const std::string relative = helpers::normalize_relative_path(stored_path);
  if (relative.empty()) return std::nullopt;
  for (const auto& part : fs::path(relative)) {
    if (part == "..") return std::nullopt;
  }
  if (auto found = existing_file_inside(helpers::package_workspace_root_path(package_folder), relative)) return found;
  return existing_file_inside(package_folder, relative);
}

std::optional<fs::path> richpost_theme_root_master_path_for_theme(const fs::path& package_folder,
                                                                  std::string_view theme_id,
                                                                  std::string_view master_name) {
  auto name = sanitize_richpost_master_name(master_name);
  if (!name) return std::nullopt;
  fs::path file = helpers::package_richpost_theme_master_path(package_folder, cleaned_theme_id(theme_id), *name);
  if (!is_file(file)) return std::nullopt;
  return file;
}

std::optional<fs::path> richpost_theme_root_tokens_path_for_theme(const fs::path& package_folder,
                                                                  std::string_view theme_id) {
  fs::path file = helpers::package_richpost_theme_tokens_path(package_folder, cleaned_theme_id(theme_id));
  if (!is_file(file)) return std::nullopt;
  return file;
}

Result<void> copy_if_exists(const fs::path& source, const fs::path& destination) {
  if (!is_file(source)) return {};
  auto bytes = read_file_whole(source);
  if (!bytes) return fail(std::move(bytes.error()));
  if (auto made = workspace::ensure_parent_dir(destination); !made) return made;
  return helpers::replace_text_file_whole(destination, *bytes);
}

Result<void> copy_dir_contents_if_exists(const fs::path& source, const fs::path& destination) {
  return copy_folder_files(source, destination, true);
}

}  // namespace vantor::manuscript_package::theme
