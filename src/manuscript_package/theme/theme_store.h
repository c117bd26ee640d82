#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "manuscript_package/theme/theme_spec.h"

// The workspace's rich-post themes as plain files under `themes` beside `manuscripts`,
// the theme catalog of a package and the migration of older theme layouts.
namespace vantor::manuscript_package::theme {

std::vector<RichpostThemeSpec> richpost_theme_catalog_for_package(
    const std::optional<std::filesystem::path>& package_folder);
RichpostThemeSpec richpost_theme_spec_from_manifest(const std::optional<std::filesystem::path>& package_folder,
                                                    const Json& manifest);
std::optional<RichpostThemeSpec> richpost_theme_spec_from_manifest_snapshot(const Json& manifest);
Json richpost_theme_state_value(const std::optional<std::filesystem::path>& package_folder, const Json& manifest);
Json richpost_theme_catalog_value_for_manifest(const std::optional<std::filesystem::path>& package_folder,
                                               const Json& manifest);

Result<void> write_custom_richpost_theme_specs(const std::filesystem::path& package_folder,
                                               const std::vector<RichpostThemeSpec>& specs);
Result<RichpostThemeSpec> migrate_legacy_richpost_theme_spec(const std::filesystem::path& package_folder,
                                                             const RichpostThemeSpec& legacy,
                                                             const std::vector<RichpostThemeSpec>& existing);
std::vector<RichpostThemeSpec> read_custom_richpost_theme_specs_from_dirs(const std::filesystem::path& package_folder);
std::optional<std::filesystem::path> resolve_richpost_theme_config_path_in_root(const std::filesystem::path& theme_dir);
std::optional<RichpostThemeSpec> read_richpost_theme_spec_from_config_path(const std::filesystem::path& file);
std::vector<RichpostThemeSpec> read_richpost_theme_specs_from_path(const std::filesystem::path& file);

std::filesystem::path richpost_theme_background_storage_dir(const std::filesystem::path& package_folder,
                                                            std::string_view theme_id);
std::optional<std::filesystem::path> resolve_richpost_theme_background_absolute_path(
    const std::filesystem::path& package_folder, std::string_view stored_path);
std::optional<std::filesystem::path> richpost_theme_root_master_path_for_theme(
    const std::filesystem::path& package_folder, std::string_view theme_id, std::string_view master_name);
std::optional<std::filesystem::path> richpost_theme_root_tokens_path_for_theme(
    const std::filesystem::path& package_folder, std::string_view theme_id);

Result<void> copy_if_exists(const std::filesystem::path& source, const std::filesystem::path& destination);
Result<void> copy_dir_contents_if_exists(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace vantor::manuscript_package::theme
