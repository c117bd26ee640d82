#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "manuscript_package/theme/theme_spec.h"

// A rich-post package's CSS custom properties ("--vn-…"), shared and per page role.
namespace vantor::manuscript_package::theme {

Json default_richpost_layout_tokens(const std::filesystem::path& package_folder, const RichpostThemeSpec& spec);
Json canonical_richpost_role_css_vars(const std::filesystem::path& package_folder, const RichpostThemeSpec& spec,
                                      std::string_view role);
Json normalize_richpost_layout_tokens_value(const Json& stored, const RichpostThemeSpec& spec,
                                            const std::filesystem::path& package_folder);

// Merges the accepted "--vn-" members of `source` into `vars` (an object).
void merge_richpost_css_var_object(Json& vars, const Json* source);
std::optional<std::string> sanitize_richpost_css_var_name(std::string_view name);
std::optional<std::string> richpost_css_var_string(const Json& value);

}  // namespace vantor::manuscript_package::theme
