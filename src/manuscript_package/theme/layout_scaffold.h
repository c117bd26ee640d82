#pragma once

#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

// A rich-post package's layout tokens file and its three master templates.
namespace vantor::manuscript_package::theme {

// The master template every page falls back to: the seven zone placeholders, the
// full-page layers and the content frame placed by the role's frame variables.
std::string_view richpost_master_scaffold_text();

// Brings `layout.tokens.json` and `masters/{cover,body,ending}.master.html` in line with
// the package's theme and answers the normalised layout tokens. A theme's own tokens or
// masters win; otherwise the package keeps files the manifest marks as its own
// ("richpostTokensCustomized", "richpostMastersCustomized" set to true) while they still
// carry what the renderer needs, and gets the theme's tokens and the scaffold otherwise.
// Files are replaced whole and only when their bytes change. Fails with the first write
// or copy error; what was written before it stays.
Result<Json> ensure_richpost_layout_scaffold(const std::filesystem::path& package_folder, const Json& manifest);

}  // namespace vantor::manuscript_package::theme
