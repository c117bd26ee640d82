#pragma once

#include <filesystem>

#include "base/result.h"
#include "manuscript_package/theme/theme_record.h"

// The theme the program carries and installs into every workspace.
namespace vantor::manuscript_package::theme {

inline constexpr const char* kBuiltinRichpostThemeId = "crossroads-mint";

// The built-in theme's record, as its configuration file holds it (source "builtin").
RichpostThemeSpec builtin_richpost_theme_spec();

// Writes the built-in theme's eight files (configuration, layout tokens, three masters,
// three SVG backgrounds) into W/themes/crossroads-mint of the package's workspace,
// unless the configuration file's source is "custom" (trimmed): then the user owns the
// theme and nothing is touched. Files that already hold the right bytes are not
// rewritten. The first failed folder creation or write ends it with its error text.
Result<void> ensure_bundled_richpost_themes(const std::filesystem::path& package_folder);
// The same for a caller that already holds `lock_richpost_theme_root` of the package.
Result<void> ensure_bundled_richpost_themes_while_locked(const std::filesystem::path& package_folder);

}  // namespace vantor::manuscript_package::theme
