#include "knowledge_index/block_builder.h"

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>
#include <system_error>
#include <utility>
#include <variant>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "base/async.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "document_parse/mod.h"
#include "knowledge_index/block_records.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/fingerprint.h"
#include "knowledge_index/fulltext_index.h"
#include "knowledge_index/index_config.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/visual_rules.h"
#include "workspace/physical_paths.h"

namespace vantor::knowledge_index::document_blocks {

namespace fs = std::filesystem;
using canonical_store::CanonicalDocumentRow;
using document_parse::CanonicalDocument;

namespace {

constexpr std::uint64_t kPdfLimit = 128ull * 1024 * 1024;
constexpr std::uint64_t kImageLimit = 64ull * 1024 * 1024;
constexpr std::uint64_t kOtherLimit = 4ull * 1024 * 1024;

// A folder's identity on its device, so a folder reached again through a link is known.
using FolderIdentity = std::pair<std::uint64_t, std::uint64_t>;

std::optional<FolderIdentity> folder_identity(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// True when `path`, with every link resolved, lies inside `real_root` (itself resolved).
// A link that dangles or cannot be resolved counts as outside.
bool resolves_inside(const fs::path& real_root, const fs::path& path) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  if (error) return false;
  auto r = real_root.begin();
  auto t = target.begin();
  for (; r != real_root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  return true;
}

// Lists the regular files under `folder` in walk order into `files`, leaving out
// `hidden` (this program's store folder when the source holds it); the error that ends
// the walk, if any, is returned after the files met before it.
Result<void> walk_folder(AppState& state, const std::string& source_id, const fs::path& real_root,
                         const std::optional<fs::path>& hidden, const fs::path& folder, std::vector<fs::path>& files,
                         std::set<FolderIdentity>& entered) {
  if (auto identity = folder_identity(folder)) {
    // A link back to a folder already entered would otherwise walk in circles until the
    // stack runs out.
    if (!entered.insert(*identity).second) return {};
  }
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return fail(os_error(error));
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return fail(os_error(error));
    // At exit the build ends between two files: the program's static objects (the
    // parsers' compiled patterns among them) are torn down soon after, and a build
    // still parsing then would use them after their end.
    if (base::process_stop_flag().stop_requested()) return fail(std::string(kStoppedAtExit));
    const fs::path path = entries->path();
    std::error_code link_error;
    const bool link = entries->is_symlink(link_error);
    // A link is taken only when its target stays inside the source: one pointing out of
    // it would put a file the user never added into the index, where searches and reads
    // by block hand its text out.
    if (link && !resolves_inside(real_root, path)) {
      append_debug_trace_state(state, fmt::format("[knowledge-index] skipped_link_outside_source source={} path={}",
                                                  source_id, utf8_lossy(path.native())));
      continue;
    }
    std::error_code status_error;
    const auto status = fs::status(path, status_error);
    // Nor is the program's own store folder a document of the user's, though a source
    // such as the home folder holds it: its settings and credential files would put the
    // keys into the index. Only a folder or a link can lead into it.
    if (hidden && (link || fs::is_directory(status)) && workspace::in_folder(*hidden, path)) {
      append_debug_trace_state(state, fmt::format("[knowledge-index] skipped_app_folder source={} path={}", source_id,
                                                  utf8_lossy(path.native())));
      continue;
    }
    if (fs::is_directory(status)) {
      auto walked = walk_folder(state, source_id, real_root, hidden, path, files, entered);
      if (!walked) return walked;
    } else if (fs::is_regular_file(status)) {
      files.push_back(path);
    }
  }
  if (error) return fail(os_error(error));
  return {};
}

// The same document stamped with the current parser, marked as a reuse of an older
// parse of the same content.
void relabel_as_fingerprint_cache(CanonicalDocument& document) {
  auto& info = document.parser_info;
  if (info.parser_name == document_parse::kParserName && info.parser_version == document_parse::kParserVersion) {
    return;
  }
  info.parser_name = std::string(document_parse::kParserName);
  info.parser_version = std::string(document_parse::kParserVersion);
  info.strategy += ":fingerprint-cache";
  info.fallback_used = true;
}

// A parse that failed for the file itself, kept apart from failures of the settings
// or the catalog, which end the build.
struct FileFailure {
  std::string reason;
};

// The file parsed afresh: the document, nothing when it yields none, or the file's own
// failure; the outer error is a settings failure.
Result<std::variant<std::optional<CanonicalDocument>, FileFailure>> parse_fresh(
    const AppState& state, const std::string& source_id, const fs::path& root, const fs::path& file_path,
    const document_parse::VisualIndexConfig& visual_config) {
  auto parser_config = resolve_parser_provider_config(state);
  if (!parser_config) return fail(parser_config.error());
  auto parsed = document_parse::parse_path(source_id, root, file_path, visual_config, *parser_config);
  if (!parsed) return FileFailure{parsed.error().message()};
  return std::move(*parsed);
}

// Stores a document with a visual manifest at once, with its blocks and anchors, so the
// vision model's work survives a build that fails later.
Result<void> persist_visual_progress(AppState& state, const CanonicalDocumentRow& row,
                                     const std::vector<DocumentBlockRecord>& records) {
  if (auto stored = canonical_store::upsert_documents(state, {row}); !stored) return stored;
  if (auto stored = upsert_blocks_for_documents_inner(state, records, false); !stored) return stored;
  // Its anchors are cut from these blocks when read; any an older build stored go.
  if (auto removed = citation_anchors::delete_anchors_for_documents(state, {row.document_id}); !removed) return removed;
  append_debug_trace_state(state, fmt::format("[visual-index] persisted_progress source={} path={} blocks={}",
                                              row.source_id, row.relative_path, records.size()));
  return {};
}

// What reading and parsing one file that is not a visual candidate gives, ahead of its
// turn: nothing to index, the file's own failure (it is skipped and listed), a failure
// of the build, or its document row and block records.
struct PreparedFile {
  enum class Outcome { nothing, skipped, failed, ready };
  Outcome outcome = Outcome::nothing;
  std::string reason;
  CanonicalDocumentRow row;
  std::vector<DocumentBlockRecord> records;
  bool has_visual_manifest = false;
  bool truncated = false;
};

PreparedFile prepare_file(const AppState& state, const std::string& source_id, const std::string& source_name,
                          const fs::path& root, const fs::path& file_path, const std::string& updated_at,
                          bool cache_policy, bool look_in_cache,
                          const document_parse::VisualIndexConfig& visual_config,
                          const document_parse::ParserProviderConfig& parser_config) {
  PreparedFile prepared;
  auto give = [&](PreparedFile::Outcome outcome, std::string reason) {
    prepared.outcome = outcome;
    prepared.reason = std::move(reason);
    return std::move(prepared);
  };
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file_path, error);
  if (error) return give(PreparedFile::Outcome::skipped, io_error_text(error));
  if (size > max_indexed_file_size(file_path)) return give(PreparedFile::Outcome::nothing, {});
  auto fingerprint = fingerprint::fingerprint_file(file_path);
  if (!fingerprint) return give(PreparedFile::Outcome::skipped, fingerprint.error().message());
  const std::string path_key = file_path.string();
  std::optional<CanonicalDocument> document;
  if (look_in_cache) {
    auto cached = cache_policy ? canonical_store::load_cached_document(state, path_key, fingerprint->content_hash)
                               : canonical_store::load_unchanged_cached_document(state, path_key,
                                                                                fingerprint->content_hash);
    if (!cached) return give(PreparedFile::Outcome::failed, cached.error().message());
    document = std::move(*cached);
  }
  bool reparse = !document;
  if (document) {
    relabel_as_fingerprint_cache(*document);
    reparse = cache_policy && visual_config.enabled &&
              indexer::canonical_needs_visual_backfill_for_config(*document, visual_config);
  }
  if (reparse) {
    auto parsed = document_parse::parse_path(source_id, root, file_path, visual_config, parser_config);
    if (!parsed) return give(PreparedFile::Outcome::skipped, parsed.error().message());
    if (!*parsed) return give(PreparedFile::Outcome::nothing, {});
    document = std::move(*parsed);
  }
  auto row = canonical_row_for_document(*document, file_path, fingerprint->content_hash, updated_at);
  if (!row) return give(PreparedFile::Outcome::skipped, row.error().message());
  auto records = block_records_from_document(*document, source_name, root, updated_at);
  if (!records) return give(PreparedFile::Outcome::skipped, records.error().message());
  prepared.row = std::move(*row);
  prepared.records = std::move(*records);
  prepared.has_visual_manifest = document->visual_manifest.has_value();
  prepared.truncated = document_parse::text_was_truncated(*document);
  return give(PreparedFile::Outcome::ready, {});
}

// Files of a source read and parsed side by side before the walk's files are taken in
// order: only files the program parses itself and that are not visual candidates (no
// vision model, outside parser or PDF library is asked from several threads at once),
// and only when there are enough of them to pay for the threads.
constexpr std::size_t kFewestPreparedFiles = 16;
constexpr std::size_t kMostPreparingThreads = 16;

bool preparable(const fs::path& path) {
  if (indexer::is_visual_candidate_path(path)) return false;
  const auto extension = lowercase_extension(path);
  if (!extension) return false;
  for (const char* local : {"md", "markdown", "txt", "json", "yaml", "yml", "xml", "html", "htm", "csv", "tsv"}) {
    if (*extension == local) return true;
  }
  return false;
}

bool uses_outside_parsers(const document_parse::ParserProviderConfig& config) {
  for (const auto* endpoint : {&config.docling_endpoint, &config.tika_endpoint, &config.unstructured_endpoint}) {
    if (*endpoint && !trim_text(**endpoint).empty()) return true;
  }
  return false;
}

// The prepared outcome of each preparable file, by its place in `files`; empty when the
// source is prepared file by file in its turn.
std::vector<std::optional<PreparedFile>> prepare_files(const AppState& state, const std::string& source_id,
                                                       const std::string& source_name, const fs::path& root,
                                                       const std::vector<fs::path>& files,
                                                       const std::string& updated_at, bool cache_policy) {
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (preparable(files[i])) chosen.push_back(i);
  }
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min(kMostPreparingThreads, cores);
  if (chosen.size() < kFewestPreparedFiles || threads < 2) return {};
  auto visual_config = resolve_visual_index_config(state);
  auto parser_config = resolve_parser_provider_config(state);
  // A settings failure is met again, and reported, when the files are taken in order.
  if (!visual_config || !parser_config || uses_outside_parsers(*parser_config)) return {};
  // Asked once for all the files: a catalog built afresh has nothing cached, and each
  // file's look-up would only find that out again.
  auto look_in_cache = canonical_store::may_hold_cached_documents(state, cache_policy);
  if (!look_in_cache) return {};
  std::vector<std::optional<PreparedFile>> prepared(files.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t k = next++; k < chosen.size(); k = next++) {
        // At exit no new file is begun: the parsers' static objects go soon after.
        if (base::process_stop_flag().stop_requested()) return;
        const std::size_t i = chosen[k];
        try {
          prepared[i] = prepare_file(state, source_id, source_name, root, files[i], updated_at, cache_policy,
                                     *look_in_cache, *visual_config, *parser_config);
        } catch (const std::exception& failure) {
          PreparedFile failed;
          failed.outcome = PreparedFile::Outcome::failed;
          failed.reason = failure.what();
          prepared[i] = std::move(failed);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return prepared;
}

// Takes a prepared file in its turn, as building it then would have.
Result<void> take_prepared_file(AppState& state, const std::string& source_id, const fs::path& file_path,
                                PreparedFile prepared, BuildSourceBlocksResult& out) {
  const std::string shown_path = utf8_lossy(file_path.native());
  switch (prepared.outcome) {
    case PreparedFile::Outcome::nothing:
      return {};
    case PreparedFile::Outcome::failed:
      return fail(std::move(prepared.reason));
    case PreparedFile::Outcome::skipped:
      append_debug_trace_state(state, fmt::format("[knowledge-index] skipped_file source={} path={} reason={}",
                                                  source_id, shown_path, prepared.reason));
      out.failed_files.push_back(IndexedFileProblem{source_id, shown_path, std::move(prepared.reason)});
      return {};
    case PreparedFile::Outcome::ready:
      break;
  }
  if (prepared.has_visual_manifest) {
    if (auto persisted = persist_visual_progress(state, prepared.row, prepared.records); !persisted) return persisted;
  }
  if (prepared.truncated) {
    out.truncated_files.push_back(IndexedFileProblem{
        source_id, shown_path,
        fmt::format("文本超出每个文件 {} 字节的上限，只索引了上限以内的部分", document_parse::extracted_text_limit())});
  }
  out.documents.push_back(std::move(prepared.row));
  out.blocks.insert(out.blocks.end(), std::make_move_iterator(prepared.records.begin()),
                    std::make_move_iterator(prepared.records.end()));
  return {};
}

}  // namespace

bool reached_by_walk(const AppState& state, const fs::path& root, const fs::path& path) {
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error) return false;
  if (const auto hidden = workspace::private_app_folder_inside(state, real_root);
      hidden && workspace::in_folder(*hidden, path)) {
    return false;
  }
  std::error_code link_error;
  return !fs::is_symlink(fs::symlink_status(path, link_error)) || resolves_inside(real_root, path);
}

std::optional<std::string> lowercase_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension.size() < 2 || !is_valid_utf8(extension)) return std::nullopt;
  return ascii_lower(std::string_view(extension).substr(1));
}

std::uint64_t max_indexed_file_size(const fs::path& path) {
  const auto extension = lowercase_extension(path);
  if (!extension) return kOtherLimit;
  if (*extension == "pdf") return kPdfLimit;
  for (const char* image : {"png", "jpg", "tif", "bmp", "jpeg", "tiff", "heic", "webp"}) {
    if (*extension == image) return kImageLimit;
  }
  return kOtherLimit;
}

Result<CanonicalDocumentRow> canonical_row_for_document(const CanonicalDocument& document, const fs::path& file_path,
                                                        const std::string& content_hash,
                                                        const std::string& updated_at) {
  CanonicalDocumentRow row;
  try {
    row.canonical_json = document_parse::canonical_document_json_text(document);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  row.document_id = document.document_id;
  row.source_id = document.source_id;
  row.absolute_path = document.absolute_path;
  row.relative_path = document.relative_path;
  row.file_extension = lowercase_extension(file_path);
  row.source_type = document.source_type;
  row.content_hash = content_hash;
  row.parser_name = document.parser_info.parser_name;
  row.parser_version = document.parser_info.parser_version;
  row.language = document.language;
  row.title = document.title;
  row.content_origin = document.content_origin;
  row.ocr_average_confidence = document.ocr_average_confidence;
  const auto& legal = document.legal_metadata;
  row.jurisdiction = legal.jurisdiction;
  row.authority = legal.authority;
  row.authority_level = legal.authority_level;
  row.effective_date = legal.effective_date;
  row.expiry_date = legal.expiry_date;
  row.document_type = legal.document_type;
  row.is_superseded = legal.is_superseded;
  row.updated_at = updated_at;
  return row;
}

Result<BuildSourceBlocksResult> build_blocks_for_source_with_cache_policy_and_visual_seen(
    AppState& state, const std::string& source_id, const std::string& source_name, const fs::path& source_path,
    const std::string& updated_at, bool cache_policy, VisualSeen& visual_seen) {
  BuildSourceBlocksResult result;
  std::error_code error;
  Result<void> built;
  if (fs::is_regular_file(source_path, error)) {
    const fs::path root = source_path.has_parent_path() ? source_path.parent_path() : source_path;
    built = build_blocks_for_file(state, source_id, source_name, root, source_path, updated_at, cache_policy,
                                  result, visual_seen);
  } else {
    built = collect_blocks_recursive(state, source_id, source_name, source_path, source_path, updated_at,
                                     cache_policy, result, visual_seen);
  }
  if (!built) return fail(built.error());
  return result;
}

Result<std::vector<fs::path>> walked_source_files(AppState& state, const std::string& source_id,
                                                  const fs::path& root) {
  std::set<FolderIdentity> entered;
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error) return fail(os_error(error));
  std::vector<fs::path> files;
  auto walked = walk_folder(state, source_id, real_root, workspace::private_app_folder_inside(state, real_root), root,
                            files, entered);
  if (!walked) return fail(std::move(walked.error()));
  if (base::process_stop_flag().stop_requested()) return fail(std::string(kStoppedAtExit));
  return files;
}

Result<void> collect_blocks_recursive(AppState& state, const std::string& source_id, const std::string& source_name,
                                      const fs::path& root, const fs::path& folder, const std::string& updated_at,
                                      bool cache_policy, BuildSourceBlocksResult& out, VisualSeen& visual_seen) {
  std::set<FolderIdentity> entered;
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error) return fail(os_error(error));
  std::vector<fs::path> files;
  const Result<void> walked = walk_folder(state, source_id, real_root,
                                          workspace::private_app_folder_inside(state, real_root), folder, files, entered);
  auto prepared = prepare_files(state, source_id, source_name, root, files, updated_at, cache_policy);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (base::process_stop_flag().stop_requested()) return fail(std::string(kStoppedAtExit));
    Result<void> built = i < prepared.size() && prepared[i]
                             ? take_prepared_file(state, source_id, files[i], std::move(*prepared[i]), out)
                             : build_blocks_for_file(state, source_id, source_name, root, files[i], updated_at,
                                                     cache_policy, out, visual_seen);
    if (!built) return built;
  }
  return walked;
}

Result<void> build_blocks_for_file(AppState& state, const std::string& source_id, const std::string& source_name,
                                   const fs::path& root, const fs::path& file_path, const std::string& updated_at,
                                   bool cache_policy, BuildSourceBlocksResult& out, VisualSeen& visual_seen) {
  // One file that cannot be read or parsed (a damaged document, the lock file a word
  // processor leaves beside an open one) must not stop the build of every other file:
  // it is left out and listed with its path and reason.
  const std::string shown_path = utf8_lossy(file_path.native());
  auto skip = [&](std::string reason) -> Result<void> {
    append_debug_trace_state(state, fmt::format("[knowledge-index] skipped_file source={} path={} reason={}",
                                                source_id, shown_path, reason));
    out.failed_files.push_back(IndexedFileProblem{source_id, shown_path, std::move(reason)});
    return {};
  };

  std::error_code error;
  const std::uintmax_t size = fs::file_size(file_path, error);
  if (error) return skip(io_error_text(error));
  if (size > max_indexed_file_size(file_path)) return {};

  if (indexer::is_visual_candidate_path(file_path)) {
    std::error_code resolve_error;
    fs::path resolved = fs::canonical(file_path, resolve_error);
    if (resolve_error) resolved = file_path;
    if (!visual_seen.insert(resolved.string()).second) {
      append_debug_trace_state(state, "[visual-index] skipped_duplicate_candidate path=" + resolved.string());
      return {};
    }
  }

  const std::string path_key = file_path.string();
  auto fingerprint = fingerprint::fingerprint_file(file_path);
  if (!fingerprint) return skip(fingerprint.error().message());
  auto visual_config = resolve_visual_index_config(state);
  if (!visual_config) return fail(visual_config.error());

  auto cached = cache_policy ? canonical_store::load_cached_document(state, path_key, fingerprint->content_hash)
                             : canonical_store::load_unchanged_cached_document(state, path_key,
                                                                              fingerprint->content_hash);
  if (!cached) return fail(cached.error());
  std::optional<CanonicalDocument> document = std::move(*cached);
  bool reparse = !document;
  if (document) {
    relabel_as_fingerprint_cache(*document);
    reparse = cache_policy && visual_config->enabled &&
              indexer::canonical_needs_visual_backfill_for_config(*document, *visual_config);
  }
  if (reparse) {
    auto parsed = parse_fresh(state, source_id, root, file_path, *visual_config);
    if (!parsed) return fail(parsed.error());
    if (auto* failure = std::get_if<FileFailure>(&*parsed)) return skip(std::move(failure->reason));
    auto& fresh = std::get<std::optional<CanonicalDocument>>(*parsed);
    if (!fresh) return {};
    document = std::move(fresh);
  }

  auto row = canonical_row_for_document(*document, file_path, fingerprint->content_hash, updated_at);
  if (!row) return skip(row.error().message());
  auto records = block_records_from_document(*document, source_name, root, updated_at);
  if (!records) return skip(records.error().message());
  if (document->visual_manifest) {
    if (auto persisted = persist_visual_progress(state, *row, *records); !persisted) return persisted;
  }
  if (document_parse::text_was_truncated(*document)) {
    out.truncated_files.push_back(IndexedFileProblem{
        source_id, shown_path,
        fmt::format("文本超出每个文件 {} 字节的上限，只索引了上限以内的部分", document_parse::extracted_text_limit())});
  }
  out.documents.push_back(std::move(*row));
  out.blocks.insert(out.blocks.end(), std::make_move_iterator(records->begin()),
                    std::make_move_iterator(records->end()));
  return {};
}

Result<void> upsert_blocks_for_documents_inner(const AppState& state, const std::vector<DocumentBlockRecord>& blocks,
                                               bool rebuild_fulltext) {
  if (blocks.empty()) return {};
  std::set<std::string> document_ids;
  for (const auto& block : blocks) document_ids.insert(block.document_id);
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  auto written = in_immediate_transaction(**db, [&]() -> Result<void> {
    SQLite::Statement old_blocks(
        **db, "SELECT block_id FROM knowledge_document_blocks WHERE " + of_document_sql("?1"));
    SQLite::Statement drop_mirror(**db, "DELETE FROM knowledge_document_blocks_fts WHERE block_id = ?1");
    SQLite::Statement drop_blocks(**db, "DELETE FROM knowledge_document_blocks WHERE " + of_document_sql("?1"));
    for (const auto& document_id : document_ids) {
      old_blocks.reset();
      old_blocks.bind(1, document_id);
      std::vector<std::string> block_ids;
      while (old_blocks.executeStep()) block_ids.push_back(old_blocks.getColumn(0).getString());
      for (const auto& block_id : block_ids) {
        drop_mirror.reset();
        drop_mirror.bind(1, block_id);
        drop_mirror.exec();
      }
      drop_blocks.reset();
      drop_blocks.bind(1, document_id);
      drop_blocks.exec();
    }
    insert_block_rows(**db, blocks, true);
    return {};
  });
  if (!written) return written;
  db->reset();
  if (rebuild_fulltext) return rebuild_fulltext_from_db(state);
  return {};
}

}  // namespace vantor::knowledge_index::document_blocks
