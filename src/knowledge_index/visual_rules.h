#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document_parse/model.h"
#include "document_parse/visual_llm.h"
#include "knowledge_index/canonical_store.h"
#include "state/app_handle.h"

// The small rules the index applies to its visual work (images and PDF pages sent to
// the vision model): which files are visual candidates, whether a parsed document's
// visual analysis is missing or stale for the current configuration, and the progress
// event. None of them keeps state or fails.
namespace vantor::knowledge_index::indexer {

// The workspace's own knowledge entry folders inside its "knowledge" folder (captured
// notes by platform and saved videos); document sources and advisors live elsewhere.
inline constexpr std::array<std::string_view, 4> kKnowledgeEntryFolders = {"redbook", "zhihu", "wechat",
                                                                           "youtube"};

// True when the file name's extension, ASCII lower-cased, is pdf, png, jpg, jpeg, tif,
// tiff, bmp, heic or webp. Looks at the name only: a name without a dot, whose only dot
// is its first character (".png") or that ends in a dot has no such extension.
bool is_visual_candidate_path(const std::filesystem::path& path);

// The visual units of the document to analyse again under `config`, in manifest order;
// absent when its visual work is complete, never needed, or cannot be done with this
// configuration (disabled, or no endpoint or model). A present empty list: work is due
// but no unit can be named (an image or vision-made document without a manifest, a
// manifest with an empty "pages" array).
std::optional<std::vector<std::string>> visual_backfill_candidate_unit_ids(
    const document_parse::CanonicalDocument& document, const document_parse::VisualIndexConfig& config);

// True exactly when `visual_backfill_candidate_unit_ids` gives a list, empty or not.
bool canonical_needs_visual_backfill_for_config(const document_parse::CanonicalDocument& document,
                                                const document_parse::VisualIndexConfig& config);

// Tells the front end how many of the documents of one build step carry a visual
// manifest: "knowledge:file-index-updated" with {"at", "kind": "visual_index",
// "updated": count}. Nothing is sent when none does; a refused emit is dropped.
void emit_visual_index_progress(const state::AppHandle& app,
                                const std::vector<canonical_store::CanonicalDocumentRow>& documents);

}  // namespace vantor::knowledge_index::indexer
