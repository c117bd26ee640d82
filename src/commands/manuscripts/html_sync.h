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

// Brings a rich-post package's derived files in line with its entry text and answers
// the package state. `markdown` is the new entry text; none means the entry document is
// read (empty text when it cannot be read). `file_name` is the manuscript's path as the
// caller knows it, used only for the title when the manifest has none.
//
// For a package of kind "post" it rebuilds the content blocks against the previous
// content map, so block ids stay stable, and writes `content-map.json` ({"blocks",
// "entry", "packageKind", "title", "updatedAt", "version"}). Packages of the other known
// kinds only get their state; a package whose kind cannot be read fails with
// "未识别的工程类型" and nothing is written.
//
// Not done yet: the rich-post page plan (`richpost-page-plan.json`), the page files
// under `pages/`, the preview `layout.html`, the layout scaffold (masters and
// `layout.tokens.json`), the theme and typography lookup and the bound cover and card
// images. Those files are left as they are; the application state is not used yet.
//
// Takes the package's lock (lock_manuscript_package) for the whole sync.
Result<Json> sync_manuscript_package_html_assets(AppState& state, const std::filesystem::path& package_folder,
                                                 std::string_view file_name,
                                                 const std::optional<std::string>& markdown);

// The same sync for a caller that already holds the package's lock.
Result<Json> sync_manuscript_package_html_assets_locked(AppState& state, const std::filesystem::path& package_folder,
                                                        std::string_view file_name,
                                                        const std::optional<std::string>& markdown);

}  // namespace vantor::commands::manuscripts
