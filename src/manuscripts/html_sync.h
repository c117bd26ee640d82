#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::manuscripts {

// Brings a rich-post package's derived files in line with its entry text and answers
// the package state. `markdown` is the new entry text; none means the entry document is
// read (empty text when it cannot be read). `file_name` is the manuscript's path as the
// caller knows it, used only for the title when the manifest has none.
//
// For a package of kind "post": brings the layout scaffold in line with the theme,
// rebuilds the content blocks against the previous content map (so block ids stay
// stable) and writes `content-map.json` ({"blocks", "entry", "packageKind", "title",
// "updatedAt", "version"}), looks up the bound cover and card images in the media
// library of `state`, and stores a page plan regenerated from the blocks with the
// default pagination through `persist_richpost_page_plan` (plan, pages, preview); a
// plan applied earlier from the front end is replaced. Packages of the other known
// kinds only get their state; a package whose kind cannot be read fails with
// "未识别的工程类型" and nothing is written. The first failure ends the sync with its
// text; files written before it stay.
//
// Takes the package's lock (lock_manuscript_package) for the whole sync.
//
// An incremental sync redoes only what changed since the previous sync of the package
// in this process (kept in memory, checked against the files before use) and writes
// the same files a full one would; a full sync computes everything from the files
// again and starts the memory afresh.
enum class RichpostSyncMode { incremental, full };

Result<Json> sync_manuscript_package_html_assets(AppState& state, const std::filesystem::path& package_folder,
                                                 std::string_view file_name,
                                                 const std::optional<std::string>& markdown,
                                                 RichpostSyncMode mode = RichpostSyncMode::incremental);

// The same sync for a caller that already holds the package's lock. `written_manifest`
// is for a caller that has just written the manifest under that lock: an incremental
// sync then takes the manifest from it instead of reading the file.
Result<Json> sync_manuscript_package_html_assets_locked(AppState& state, const std::filesystem::path& package_folder,
                                                        std::string_view file_name,
                                                        std::optional<std::string_view> markdown,
                                                        RichpostSyncMode mode = RichpostSyncMode::incremental,
                                                        const Json* written_manifest = nullptr);

// The incremental sync for a caller that holds the package's lock and hands the state on
// as an answer: the state kept with its compact text. A rich post's state is put
// together from what the sync kept of the last one, so a long post's page entries are
// neither built nor written again for pages that stayed as they were.
Result<std::shared_ptr<const WrittenJson>> sync_manuscript_package_html_assets_written_locked(
    AppState& state, const std::filesystem::path& package_folder, std::string_view file_name,
    std::optional<std::string_view> markdown, const Json* written_manifest = nullptr);

// Drops what the incremental sync kept of the package, e.g. after its pages were
// written another way.
void forget_richpost_sync_memo(const std::filesystem::path& package_folder);

}  // namespace vantor::manuscripts
