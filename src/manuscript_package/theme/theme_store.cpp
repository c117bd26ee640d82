#include "manuscript_package/theme/theme_store.h"

namespace vantor::manuscript_package::theme {

namespace fs = std::filesystem;

std::vector<RichpostThemeSpec> richpost_theme_catalog_for_package(const std::optional<fs::path>&) { return {}; }
RichpostThemeSpec richpost_theme_spec_from_manifest(const std::optional<fs::path>&, const Json&) {
  return default_richpost_theme_spec();
}
std::optional<RichpostThemeSpec> richpost_theme_spec_from_manifest_snapshot(const Json&) { return std::nullopt; }
Json richpost_theme_state_value(const std::optional<fs::path>&, const Json&) { return Json::object(); }
Json richpost_theme_catalog_value_for_manifest(const std::optional<fs::path>&, const Json&) { return Json::array(); }
Result<void> write_custom_richpost_theme_specs(const fs::path&, const std::vector<RichpostThemeSpec>&) {
  return fail("not available");
}
Result<RichpostThemeSpec> migrate_legacy_richpost_theme_spec(const fs::path&, const RichpostThemeSpec&,
                                                             const std::vector<RichpostThemeSpec>&) {
  return fail("not available");
}
std::vector<RichpostThemeSpec> read_custom_richpost_theme_specs_from_dirs(const fs::path&) { return {}; }
std::optional<fs::path> resolve_richpost_theme_config_path_in_root(const fs::path&) { return std::nullopt; }
std::optional<RichpostThemeSpec> read_richpost_theme_spec_from_config_path(const fs::path&) { return std::nullopt; }
std::vector<RichpostThemeSpec> read_richpost_theme_specs_from_path(const fs::path&) { return {}; }
fs::path richpost_theme_background_storage_dir(const fs::path& package_folder, std::string_view) {
  return package_folder;
}
std::optional<fs::path> resolve_richpost_theme_background_absolute_path(const fs::path&, std::string_view) {
  return std::nullopt;
}
std::optional<fs::path> richpost_theme_root_master_path_for_theme(const fs::path&, std::string_view,
                                                                  std::string_view) {
  return std::nullopt;
}
std::optional<fs::path> richpost_theme_root_tokens_path_for_theme(const fs::path&, std::string_view) {
  return std::nullopt;
}
Result<void> copy_if_exists(const fs::path&, const fs::path&) { return fail("not available"); }
Result<void> copy_dir_contents_if_exists(const fs::path&, const fs::path&) { return fail("not available"); }

}  // namespace vantor::manuscript_package::theme
