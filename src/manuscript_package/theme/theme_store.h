#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "manuscript_package/theme/theme_record.h"

// The workspace's rich-post themes as plain files under `themes` beside `manuscripts`,
// the theme catalog of a package and the migration of older theme layouts.
namespace vantor::manuscript_package::theme {

// Every theme of the package's workspace, sorted by label, then id. Installs the
// built-in theme first and migrates older layouts (a "themes" folder inside the
// package, "richpost-themes.json" lists) into theme folders; never fails: whatever
// cannot be read or migrated is passed over. Empty without a package folder.
std::vector<RichpostThemeSpec> richpost_theme_catalog_for_package(
    const std::optional<std::filesystem::path>& package_folder);
// The catalog theme named by the manifest's "richpostThemeId" (trimmed), else its
// "richpostThemeSnapshot", else the default theme.
RichpostThemeSpec richpost_theme_spec_from_manifest(const std::optional<std::filesystem::path>& package_folder,
                                                    const Json& manifest);
std::optional<RichpostThemeSpec> richpost_theme_spec_from_manifest_snapshot(const Json& manifest);
// {"description", "id", "label", "source"} of the package's theme.
Json richpost_theme_state_value(const std::optional<std::filesystem::path>& package_folder, const Json& manifest);
// The catalog in its front-end form, with the manifest's snapshot sorted in when no
// theme of the catalog has its id.
Json richpost_theme_catalog_value_for_manifest(const std::optional<std::filesystem::path>& package_folder,
                                               const Json& manifest);

// Writes each theme's configuration into W/themes/{cleaned id}, the theme index and the
// package's theme list. A theme folder outside the list is removed only once its files
// were carried into the theme's own folder; folders holding anything else stay.
Result<void> write_custom_richpost_theme_specs(const std::filesystem::path& package_folder,
                                               const std::vector<RichpostThemeSpec>& specs);
// The theme as a custom theme with an id no existing theme has ("a-3" when "a" and
// "a-2" are taken) and its background images copied into its own assets folder.
Result<RichpostThemeSpec> migrate_legacy_richpost_theme_spec(const std::filesystem::path& package_folder,
                                                             const RichpostThemeSpec& legacy,
                                                             const std::vector<RichpostThemeSpec>& existing);
std::vector<RichpostThemeSpec> read_custom_richpost_theme_specs_from_dirs(const std::filesystem::path& package_folder);
std::optional<std::filesystem::path> resolve_richpost_theme_config_path_in_root(const std::filesystem::path& theme_dir);
std::optional<RichpostThemeSpec> read_richpost_theme_spec_from_config_path(const std::filesystem::path& file);
std::vector<RichpostThemeSpec> read_richpost_theme_specs_from_path(const std::filesystem::path& file);

std::filesystem::path richpost_theme_background_storage_dir(const std::filesystem::path& package_folder,
                                                            std::string_view theme_id);
// The existing file a stored background path names, looked up in the workspace root,
// then in the package folder. Paths that are absolute, hold a ".." segment or lead
// out of that folder through a link name no file.
std::optional<std::filesystem::path> resolve_richpost_theme_background_absolute_path(
    const std::filesystem::path& package_folder, std::string_view stored_path);
std::optional<std::filesystem::path> richpost_theme_root_master_path_for_theme(
    const std::filesystem::path& package_folder, std::string_view theme_id, std::string_view master_name);
std::optional<std::filesystem::path> richpost_theme_root_tokens_path_for_theme(
    const std::filesystem::path& package_folder, std::string_view theme_id);

// While one lives on a thread, each package's theme catalog is built once and handed out
// again: one rich-post sync asks for it from several steps (the theme, the layout
// scaffold, the state), and each build re-checks the built-in theme's files and reads
// every theme folder. A theme write on the thread forgets what was kept. Scopes nest.
class ThemeCatalogReadOnce {
 public:
  ThemeCatalogReadOnce();
  ~ThemeCatalogReadOnce();
  ThemeCatalogReadOnce(const ThemeCatalogReadOnce&) = delete;
  ThemeCatalogReadOnce& operator=(const ThemeCatalogReadOnce&) = delete;
};

// Holds the theme files of the package's workspace for one writer at a time (catalog
// builds, theme list writes, the built-in theme). Not reentrant.
std::unique_lock<std::mutex> lock_richpost_theme_root(const std::filesystem::path& package_folder);

// Replaces the file whole (temporary file and rename) unless it already holds exactly
// these bytes, so a catalog build over unchanged themes writes nothing.
Result<void> write_richpost_theme_file_if_changed(const std::filesystem::path& file, std::string_view bytes);
// Whether the file is known to hold exactly these bytes: its stamp is the one it had when
// this program last wrote or read them there. Reads nothing.
bool richpost_theme_file_known_to_hold(const std::filesystem::path& file, std::string_view bytes);
// Writes the value as pretty JSON (two-space indentation, keys in byte order) unless
// the file already holds an equal JSON value.
Result<void> write_richpost_theme_json_if_changed(const std::filesystem::path& file, const Json& value);

Result<void> copy_if_exists(const std::filesystem::path& source, const std::filesystem::path& destination);
Result<void> copy_dir_contents_if_exists(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace vantor::manuscript_package::theme
