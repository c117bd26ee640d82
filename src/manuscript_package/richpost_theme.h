#pragma once

#include <filesystem>

#include "base/json.h"

// What the package state needs of the rich-post theme store: the package's theme and
// the list of themes it may choose from.
namespace vantor::manuscript_package {

// The id of the theme the program carries; the last resort of every theme lookup.
inline constexpr const char* kBuiltinRichpostThemeIdLegacy = "crossroads-mint";

// {"description", "id", "label", "source"} of the package's theme: the manifest's theme
// snapshot when it names the chosen theme id, else the built-in theme.
Json richpost_theme_state_value(const std::filesystem::path& package_folder, const Json& manifest);

// One entry per theme available to the package, sorted by id: the built-in theme and
// the manifest's snapshot when it is another theme.
Json richpost_theme_catalog_value_for_manifest(const std::filesystem::path& package_folder, const Json& manifest);

}  // namespace vantor::manuscript_package
