#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "manuscript_package/theme/theme_record.h"

// A rich-post package's CSS custom properties ("--vn-…"), shared and per page role:
// the layout token document {"cssVars", "roleCssVars", "themeId", "version"}.
// Nothing here writes a file; the only outside access is reading the theme's
// background images (always through the theme store's resolver, which keeps them
// inside the workspace or the package).
namespace vantor::manuscript_package::theme {

// The frame position of the role ("cover", "ending", anything else uses the body frame)
// as "--vn-frame-left/top/width/height" in percent with three decimals, plus
// "--vn-background-image" (a url() of a data: URL) when the role's background image
// resolves to a readable file.
Json canonical_richpost_role_css_vars(const std::filesystem::path& package_folder, const RichpostThemeSpec& theme_record,
                                      std::string_view role);

// The theme's defaults: 31 shared variables and the role variables of "cover", "body"
// and "ending"; "themeId" is the theme's id and "version" 1.
Json default_richpost_layout_tokens(const std::filesystem::path& package_folder, const RichpostThemeSpec& theme_record);

// The stored document (any JSON value) laid over the theme's defaults: accepted stored
// variables win, extra roles survive under their cleaned names, while the frame and
// background variables of the three standard roles, "themeId" and "version" always
// come from the theme. Other top-level keys are dropped.
Json normalize_richpost_layout_tokens_value(const Json& stored, const RichpostThemeSpec& theme_record,
                                            const std::filesystem::path& package_folder);

// The same with the theme's defaults already built by `default_richpost_layout_tokens`,
// so a caller that holds them does not read and encode the backgrounds again.
Json normalize_richpost_layout_tokens_over_defaults(const Json& stored, Json defaults, const RichpostThemeSpec& theme_record);

// Merges the accepted members of `source` (name by the name rule, value by the value
// rule) into `vars`, replacing what it held under those names. Nothing happens when the
// source is absent or not an object; a `vars` that is not an object becomes one.
void merge_richpost_css_var_object(Json& vars, const Json* source);

// The trimmed name when it starts with "--vn-" and holds only "-", ASCII letters and
// digits; nothing otherwise.
std::optional<std::string> sanitize_richpost_css_var_name(std::string_view name);

// CSS text of a JSON value: booleans and numbers as JSON prints them, strings trimmed
// (nothing when that leaves them empty); nothing for null, arrays and objects.
std::optional<std::string> richpost_css_var_string(const Json& value);

// Whether `value` may stand as the value of the variable `name`. Themes, stored layout
// tokens and page overrides are written by users, imported themes and the model, and
// their values are copied into <style> text and style attributes: a value may hold
// only what its kind of variable takes (colours for "-text"/"-muted"/"-accent", font
// lists for "-font", lengths for sizes and gaps, a data: image or a file of the package
// for the background) and
// never what would end the declaration, the rule or the element.
bool richpost_css_value_allowed(std::string_view name, std::string_view value);

// `richpost_css_var_string` of the value when it is allowed for `name`; nothing otherwise.
std::optional<std::string> richpost_css_var_value(std::string_view name, const Json& value);

}  // namespace vantor::manuscript_package::theme
