#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::manuscripts {

// Brings a rich-post package's content map, page plan and page HTML up to date with its
// entry text (read from the package when `markdown` is none); answers the package state.
Result<Json> sync_manuscript_package_html_assets(AppState& state, const std::filesystem::path& package_folder,
                                                 std::string_view file_name,
                                                 const std::optional<std::string>& markdown);

}  // namespace vantor::commands::manuscripts
