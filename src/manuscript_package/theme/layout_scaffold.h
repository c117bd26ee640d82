#pragma once

#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

// A rich-post package's layout tokens file and its three master templates.
namespace vantor::manuscript_package::theme {

// The master template every page falls back to.
std::string_view richpost_master_scaffold_text();

// Brings `layout.tokens.json` and the masters in line with the package's theme and
// answers the normalised layout tokens.
Result<Json> ensure_richpost_layout_scaffold(const std::filesystem::path& package_folder, const Json& manifest);

}  // namespace vantor::manuscript_package::theme
