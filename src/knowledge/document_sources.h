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

// Registers the root folder, or refreshes the counts, samples and updatedAt of the entry
// already registered under the same root text. Answers {source, success: true}, sends
// "knowledge:docs-updated" {sourceId} and asks for an index rebuild.
Result<Json> add_document_source(const shell::AppHandle& app, AppState& state, std::string_view kind,
                                 const std::filesystem::path& root, std::string_view name, bool locked);

// Drops the source's entries, its copies (only a folder strictly below the imported
// folder) and its index data. Answers {success: true} or {error: "文档源不存在", success:
// false} when the registry holds no such id.
Result<Json> delete_document_source(const shell::AppHandle& app, AppState& state, std::string_view source_id);

}  // namespace vantor::knowledge
