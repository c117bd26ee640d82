#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "knowledge_index/canonical_store.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/runtime_state.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Turning a knowledge source (a folder of documents or a single file) into the cached
// parsed documents and the block rows of the catalog.
namespace vantor::knowledge_index::document_blocks {

// The error of a build that stopped because the program is exiting.
inline constexpr std::string_view kStoppedAtExit = "程序正在退出，索引构建已停止";

// What one source yields: its block rows (each document's blocks together, in block
// order) and its parsed documents, both in walk order; the files that were skipped
// because they could not be read or parsed, and those whose text was cut at the
// per-file limit (indexed up to it).
struct BuildSourceBlocksResult {
  std::vector<DocumentBlockRecord> blocks;
  std::vector<canonical_store::CanonicalDocumentRow> documents;
  std::vector<IndexedFileProblem> failed_files;
  std::vector<IndexedFileProblem> truncated_files;
};

// The resolved paths of the visual candidate files already met in one build, shared by
// all of its sources, so an image or PDF reached twice is analysed once.
using VisualSeen = std::set<std::string>;

// The largest file indexed, by the extension compared without letter case: 128 MiB for
// pdf, 64 MiB for the image formats the vision model reads, 4 MiB for anything else (a
// name without an extension or not valid UTF-8 included). A file of exactly the limit
// is indexed.
std::uint64_t max_indexed_file_size(const std::filesystem::path& path);

// Whether the walk of a source rooted at `root` takes the entry `path`: anything but a
// link, or a link whose target lies inside the real root; never a path in this
// program's own store folder when the root holds it.
bool reached_by_walk(const AppState& state, const std::filesystem::path& root, const std::filesystem::path& path);

// The file's extension, ASCII lower-cased, without the dot; absent when there is none or
// the name is not valid UTF-8.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

// The catalog row of a parsed document: its identity, parser stamp, legal facts and
// whole JSON, with the file's content hash and the caller's update time. Fails only when
// the document cannot be written as JSON, with the writer's text.
Result<canonical_store::CanonicalDocumentRow> canonical_row_for_document(const document_parse::CanonicalDocument& document,
                                                                         const std::filesystem::path& file_path,
                                                                         const std::string& content_hash,
                                                                         const std::string& updated_at);

// `cache_policy` set: a cached parse is reused only while the catalog's cache versions
// and the parser are current, and parsed again when its visual analysis is incomplete
// for the current settings. Clear: the newest parse of the same content is reused
// whatever made it, with no visual check.
//
// A regular file (links followed) is built with its folder as root; anything else is
// walked as a folder. A file that cannot be read or parsed is skipped and listed; any
// other error (the catalog, the settings, a folder that cannot be read) ends the source
// and what it gathered is dropped, except the documents with a visual manifest, which
// are stored as soon as they are converted so that a long build keeps its progress.
Result<BuildSourceBlocksResult> build_blocks_for_source_with_cache_policy_and_visual_seen(
    AppState& state, const std::string& source_id, const std::string& source_name,
    const std::filesystem::path& source_path, const std::string& updated_at, bool cache_policy,
    VisualSeen& visual_seen);

// The files the build's walk takes from the folder `root` of a source, in walk order, as
// `collect_blocks_recursive` walks it; fails when a folder in it could not be read, or
// the program is exiting, since a listing that is not whole may miss a file still there.
Result<std::vector<std::filesystem::path>> walked_source_files(AppState& state, const std::string& source_id,
                                                               const std::filesystem::path& root);

// Walks `folder` (hidden entries too, in the file system's order), following links to
// folders and files whose real location lies inside the real `root` (links elsewhere,
// dangling or not, are skipped), and never entering a folder it has already entered in
// this walk, so a link loop ends. The first error that is not one file's ends the walk.
Result<void> collect_blocks_recursive(AppState& state, const std::string& source_id, const std::string& source_name,
                                      const std::filesystem::path& root, const std::filesystem::path& folder,
                                      const std::string& updated_at, bool cache_policy, BuildSourceBlocksResult& out,
                                      VisualSeen& visual_seen);

// One file: skipped silently when over its size limit, when it is a visual candidate
// already seen in this build, or when the parser yields no document; skipped and listed
// in `out.failed_files` when it cannot be read or parsed; otherwise its document and
// block rows are appended, and it is listed in `out.truncated_files` when its text was
// cut at the per-file limit.
Result<void> build_blocks_for_file(AppState& state, const std::string& source_id, const std::string& source_name,
                                   const std::filesystem::path& root, const std::filesystem::path& file_path,
                                   const std::string& updated_at, bool cache_policy, BuildSourceBlocksResult& out,
                                   VisualSeen& visual_seen);

// Replaces all block rows and full-text rows of the records' documents by the records, in
// one transaction; an empty list does not open the database. With `rebuild_fulltext` the
// engine index is rebuilt afterwards (its failure is returned; the rows stay).
Result<void> upsert_blocks_for_documents_inner(const AppState& state, const std::vector<DocumentBlockRecord>& blocks,
                                               bool rebuild_fulltext);

}  // namespace vantor::knowledge_index::document_blocks
