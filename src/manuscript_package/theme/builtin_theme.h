#pragma once

#include <filesystem>

#include "base/result.h"

// The theme the program carries and installs into every workspace.
namespace vantor::manuscript_package::theme {

inline constexpr const char* kBuiltinRichpostThemeId = "crossroads-mint";

// Writes the built-in theme's files into the workspace of the package unless the user
// made the theme their own.
Result<void> ensure_bundled_richpost_themes(const std::filesystem::path& package_folder);

}  // namespace vantor::manuscript_package::theme
