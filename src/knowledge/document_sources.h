#pragma once

// The registry of document sources: "docs/sources.json" of the knowledge folder, a JSON
// array of entry objects. The store's document sources are a projection of it.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

// The docs folder and its "imported" folder, created when missing.
Result<std::filesystem::path> knowledge_docs_root(const AppState& state);
Result<std::filesystem::path> imported_docs_root(const AppState& state);

// The registry's entries: a bare array, or the array under "sources"; anything else
// (no file, bad JSON, another shape) is an empty registry.
Result<std::vector<Json>> read_document_sources_index(const AppState& state);

// Replaces the registry with the entries (a bare array), written whole.
Result<void> write_document_sources_index(const AppState& state, const std::vector<Json>& entries);

// Adding documents starts an index build, which sends their pictures (images, the pages
// of scanned PDFs) to the visual index model when one is set up. That is the user's
// decision: with a model set up and a picture among `paths` (files, or folders searched
// through), the add is refused until it comes with `include_visual_index` true, given
// after the user confirmed, as a full rebuild is.
Result<void> require_visual_index_consent(const AppState& state, const std::vector<std::filesystem::path>& paths,
                                          bool include_visual_index);

// Registers the root folder, or refreshes the counts, samples and updatedAt of the entry
// already registered under the same root text, once `require_visual_index_consent`
// allows it. A new entry takes `new_id` when one is given, else an id of its own. Answers
// {source, success: true, visualIndexIncluded}, sends "knowledge:docs-updated" {sourceId}
// and asks for an index rebuild.
Result<Json> add_document_source(const state::AppHandle& app, AppState& state, std::string_view kind,
                                 const std::filesystem::path& root, std::string_view name, bool locked,
                                 bool include_visual_index = false, std::string_view new_id = {});

// Drops the source's entries, its copies (only a folder strictly below the imported
// folder) and its index data. Answers {success: true} or {error: "文档源不存在", success:
// false} when the registry holds no such id.
Result<Json> delete_document_source(const state::AppHandle& app, AppState& state, std::string_view source_id);

}  // namespace vantor::knowledge
