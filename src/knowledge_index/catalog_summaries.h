#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "knowledge_index/catalog.h"
#include "store/app_store.h"

// The catalog items and file rows made from the workspace's knowledge entries: captured
// notes, saved videos and document sources. Nothing here keeps state or writes; the
// file rows read the files to fingerprint them.
namespace vantor::knowledge_index::indexer {

using catalog::KnowledgeCatalogSummary;
// One file of a catalog item with its fingerprint and what it is to the item.
using CatalogFileRow = catalog::KnowledgeFileRow;

// 16 lower-case hex digits of SipHash-1-3 (zero keys) over the bytes: the item hashes
// and the synthetic content hash of a document source without files.
std::string catalog_digest(std::string_view bytes);

// The text with its white-space runs collapsed to single spaces and its ends dropped,
// cut to 280 characters.
std::string preview_text(std::string_view text);

// "en" when the text has more ASCII letters than ideographs (U+4E00..U+9FFF), "zh"
// otherwise; absent when it has neither.
std::optional<std::string> detect_language(std::string_view text);

KnowledgeCatalogSummary summarize_note(store::KnowledgeNoteRecord note);
KnowledgeCatalogSummary summarize_video(store::YoutubeVideoRecord video);
KnowledgeCatalogSummary summarize_document_source(store::DocumentKnowledgeSourceRecord source);

// The local image files of a note (its images, then its cover) that the visual index
// reads: existing regular files with a visual candidate's extension, each once.
std::vector<std::filesystem::path> note_visual_paths(const store::KnowledgeNoteRecord& note);
// A video's local thumbnail when it is a visual candidate file, else "thumbnail.jpg" in
// its folder when that exists; otherwise nothing.
std::vector<std::filesystem::path> video_visual_paths(const store::YoutubeVideoRecord& video);

// The row of one file; none when the path is missing or not a regular file. Only a
// failed fingerprint of an existing file is an error.
Result<std::optional<CatalogFileRow>> file_row_for_path(const std::string& item_id, const std::filesystem::path& path,
                                                        const std::string& role);

// The tracked files of a note or video folder that exist, in a fixed order; none
// without a folder.
Result<std::vector<CatalogFileRow>> build_rows_for_note(const KnowledgeCatalogSummary& summary);
Result<std::vector<CatalogFileRow>> build_rows_for_video(const KnowledgeCatalogSummary& summary);
// The source's root file, or up to six of its sample files; when none exists, one
// synthetic row whose hash changes with the root, the file count and the update time.
Result<std::vector<CatalogFileRow>> build_rows_for_doc_source(const KnowledgeCatalogSummary& summary);

// Sets every item's change hash: over the roles and content hashes of its rows in run
// order, or over its preview text when it has no row.
void finalize_item_hash(std::vector<KnowledgeCatalogSummary>& items, const std::vector<CatalogFileRow>& rows);

}  // namespace vantor::knowledge_index::indexer
