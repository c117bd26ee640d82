/*
 * Finds and repairs gaps in the visual part of the knowledge index: parsed documents whose file is
 * gone, documents with a visual manifest but no blocks, units to be read again, and files not
 * parsed yet. The repair runs in three stages, removing, restoring blocks from the cached parse,
 * then building again, and each relies on what the one before left in the catalog. The check for
 * whether work is needed changes nothing, and the last stage asks it again before it starts.
 * Errors travel back as results and stop the run where they arise, leaving the work of earlier
 * stages in place.
 */
#include "knowledge_index/visual_backfill.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "document_parse/model.h"
#include "knowledge_index/block_builder.h"
#include "knowledge_index/block_records.h"
#include "knowledge_index/canonical_store.h"
#include "knowledge_index/catalog_summaries.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/index_config.h"
#include "knowledge_index/indexer.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/stored_vectors.h"
#include "knowledge_index/visual_rules.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/loaders/knowledge_loaders.h"
#include "workspace/loaders/knowledge_notes.h"
#include "workspace/workspace.h"

namespace vantor::knowledge_index::indexer {

namespace fs = std::filesystem;

namespace {

// The quotes belong to the search text. Inside a JSON string a quote is written with a backslash,
// so a document that merely talks about "visualManifest" in its prose does not match. The SQL in
// `manifest_without_blocks_sql` looks for the same text; change both together, or the stages work
// on different sets of documents.
constexpr std::string_view kManifestKey = "\"visualManifest\"";

// A search of the raw text, without parsing: the key counts at any depth and with any value, null
// included.
bool carries_manifest(const canonical_store::CanonicalDocumentRow& row) {
  return row.canonical_json.find(kManifestKey) != std::string::npos;
}

// The error is dropped on purpose of the signature: a path that cannot be looked at gives false,
// the same as a missing file, and so does a folder.
bool regular_file_exists(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(fs::path(path), error);
}

// A missing path sets the error as well, so this is false for it. Links are followed, which makes
// a link to nothing false too; files and folders both give true.
bool can_stat(const fs::path& path) {
  std::error_code error;
  (void)fs::status(path, error);
  return !error;
}

// Text of white space alone counts as not set, for the endpoint as for the model.
bool usable(const document_parse::VisualIndexConfig& config) {
  auto filled = [](const std::optional<std::string>& text) { return text && !trim_text(*text).empty(); };
  return config.enabled && filled(config.endpoint) && filled(config.model);
}

// A signed decimal integer: an optional sign and digits only, within 64 bits.
std::optional<std::int64_t> read_retry_time(std::string_view text) {
  // The sign is taken off for the digit check and only a minus is put back, because from_chars
  // reads a minus but refuses a plus: "+15" is read as "15". "-", "" and " 15" all give nothing.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // The minus is converted together with the digits instead of negating afterwards, so the lowest
  // 64-bit value, whose positive counterpart does not fit, is still read. Anything beyond the
  // range fails in from_chars.
  std::string signed_digits = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (error != std::errc() || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
  return value;
}

// A unit waits only while all of this holds: its last status is "failed", it failed under the
// present configuration signature, and its retry time lies ahead. A new signature therefore frees
// it at once, and so does a missing or unreadable time. A retry time equal to `now` is already
// due.
bool held_back(const std::map<std::string, canonical_store::VisualRetryGate>& gates, const std::string& unit_id,
               const std::string& signature, std::int64_t now) {
  auto gate = gates.find(unit_id);
  if (gate == gates.end() || gate->second.status != "failed") return false;
  if (gate->second.config_signature != signature || !gate->second.next_retry_at) return false;
  auto retry_at = read_retry_time(*gate->second.next_retry_at);
  return retry_at && *retry_at > now;
}

// True at the first unit that may be sent now. With units a and b, where a failed and retries
// later and b has no gate, the answer is true because of b; if both are held back, the search goes
// on to the next document.
Result<bool> stale_units_waiting(AppState& state, const document_parse::VisualIndexConfig& config) {
  auto gates = canonical_store::load_visual_retry_gates(state);
  if (!gates) return fail(gates.error());
  auto rows = canonical_store::load_document_rows(state, std::nullopt);
  if (!rows) return fail(rows.error());
  const std::int64_t now = now_ms();
  for (const auto& row : *rows) {
    auto document = document_parse::read_canonical_document_text(row.canonical_json);
    if (!document) return fail(document.error());
    auto units = visual_backfill_candidate_unit_ids(*document, config);
    if (!units) continue;
    // A candidate that names no units counts as waiting, since there is nothing a gate could hold
    // back. Without any gates no unit can be held back either, so the units need not be looked at
    // one by one.
    if (units->empty() || gates->empty()) return true;
    const std::string signature = config.config_signature();
    for (const auto& unit : *units) {
      if (!held_back(*gates, unit, signature, now)) return true;
    }
  }
  return false;
}

Result<bool> manifest_file_gone(AppState& state) {
  auto rows = canonical_store::load_document_rows(state, std::nullopt);
  if (!rows) return fail(rows.error());
  return std::any_of(rows->begin(), rows->end(), [](const auto& row) {
    return carries_manifest(row) && !regular_file_exists(row.absolute_path);
  });
}

// The canonical documents with a visual manifest and no block rows, as a query's end.
std::string manifest_without_blocks_sql() {
  // The yes-or-no check and the list of ids each put their own SELECT before this text, so they
  // cannot disagree on which documents count. The inner query refers to the outer row through
  // `c.document_id`, so the alias `c` must stay.
  return "FROM knowledge_canonical_documents c WHERE c.canonical_json LIKE '%\"visualManifest\"%' AND NOT EXISTS "
         "(SELECT 1 FROM knowledge_document_blocks WHERE " +
         document_blocks::of_document_sql("c.document_id") + ")";
}

Result<bool> manifest_without_blocks(AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db, std::string("SELECT EXISTS(SELECT 1 ") + manifest_without_blocks_sql() + " LIMIT 1)");
    if (!query.executeStep()) return false;
    return query.getColumn(0).getInt64() != 0;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

Result<std::vector<std::string>> documents_missing_blocks(AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db, std::string("SELECT c.document_id ") + manifest_without_blocks_sql() +
                                      " ORDER BY c.document_id ASC");
    std::vector<std::string> ids;
    while (query.executeStep()) {
      auto id = column_text(query, 0);
      if (!id) return fail(id.error());
      ids.push_back(std::move(*id));
    }
    return ids;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// The lambda returns the list by value, so the callers walk folders and build blocks from a copy,
// not from the store's own list.
Result<std::vector<store::AdvisorRecord>> advisors_of(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return store.advisors; });
}

Result<fs::path> backfill_knowledge_folder(const AppState& state) {
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  return *workspace / "knowledge";
}

// Compares the disk with the paths of all canonical documents, under the document sources, the
// advisors' folders and the fixed entry folders in turn. The first missing file ends the search.
Result<bool> unparsed_visual_files(AppState& state) {
  auto rows = canonical_store::load_document_rows(state, std::nullopt);
  if (!rows) return fail(rows.error());
  IndexedPathSet indexed;
  for (const auto& row : *rows) indexed.insert(row.absolute_path);
  auto knowledge = backfill_knowledge_folder(state);
  if (!knowledge) return fail(knowledge.error());

  for (const auto& source : workspace::loaders::load_document_sources_from_fs(*knowledge)) {
    auto missing = visual_candidate_missing_under(source.root_path, indexed);
    // Returns both an error and a find; only a plain "nothing missing" goes on to the next root.
    // The same test follows each walk below.
    if (!missing || *missing) return missing;
  }
  auto advisors = advisors_of(state);
  if (!advisors) return fail(advisors.error());
  for (const auto& advisor : *advisors) {
    auto folder = workspace::loaders::advisor_knowledge_dir(state, advisor.id);
    if (!folder) return fail(folder.error());
    auto missing = visual_candidate_missing_under(*folder, indexed);
    if (!missing || *missing) return missing;
  }
  for (auto name : indexer::kKnowledgeEntryFolders) {
    auto missing = visual_candidate_missing_under(*knowledge / name, indexed);
    if (!missing || *missing) return missing;
  }
  return false;
}

using FolderKey = std::pair<dev_t, ino_t>;

Result<bool> missing_under(const fs::path& path, const IndexedPathSet& indexed, std::set<FolderKey>& visited) {
  struct stat info {};
  // A root that does not exist holds no missing files, so this is no error, unlike a folder that
  // exists but cannot be opened, which fails the walk.
  if (::stat(path.c_str(), &info) != 0) return false;
  if (S_ISREG(info.st_mode)) return is_missing_visual_candidate(path, indexed);
  // Links are followed, so a folder reached again through one is not walked twice.
  if (!visited.insert({info.st_dev, info.st_ino}).second) return false;
  std::error_code error;
  fs::directory_iterator entries(path, error);
  if (error) return fail(os_error(error));
  // Advanced by hand because the ++ of a range loop would throw on a read error, where this code
  // reports a result.
  for (auto entry = fs::begin(entries); entry != fs::end(entries); entry.increment(error)) {
    if (error) return fail(os_error(error));
    const fs::path child = entry->path();
    // Kept apart from `error`: an entry whose kind cannot be read, such as a link to nothing, is
    // passed over and does not fail the walk.
    std::error_code kind_error;
    if (fs::is_directory(child, kind_error)) {
      auto missing = missing_under(child, indexed, visited);
      if (!missing || *missing) return missing;
    } else if (fs::is_regular_file(child, kind_error) && is_missing_visual_candidate(child, indexed)) {
      return true;
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops and the
  // error shows up here. Without this test a half-read folder would pass for one with nothing
  // missing.
  if (error) return fail(os_error(error));
  return false;
}

// Stage 1: manifest-bearing documents whose file is gone, with everything built from them.
Result<std::size_t> remove_stale_documents(AppState& state,
                                           const std::vector<canonical_store::CanonicalDocumentRow>& manifest_rows,
                                           std::set<std::string>& stale) {
  std::vector<std::string> stale_ids;
  for (const auto& row : manifest_rows) {
    if (!regular_file_exists(row.absolute_path)) {
      stale_ids.push_back(row.document_id);
      stale.insert(row.document_id);
    }
  }
  if (stale_ids.empty()) return std::size_t{0};
  // The canonical documents go last. If a step before that fails, their rows are still there with
  // the file gone, so the next run finds them stale again and repeats the removal; deleting them
  // first would leave blocks and anchors that no later run looks for this way.
  if (auto done = citation_anchors::delete_anchors_for_documents(state, stale_ids); !done) return fail(done.error());
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  auto removed = in_immediate_transaction(**db, [&]() -> Result<void> {
    // Finds its block ids through the block table, so for each document it must run before the
    // delete from that table; the other way round it would match nothing and leave the full-text
    // rows behind. The shared transaction keeps both tables in step if one delete fails.
    SQLite::Statement fts(**db,
                          "DELETE FROM knowledge_document_blocks_fts WHERE block_id IN (SELECT block_id FROM "
                          "knowledge_document_blocks WHERE " + document_blocks::of_document_sql("?1") + ")");
    SQLite::Statement blocks(**db, "DELETE FROM knowledge_document_blocks WHERE " +
                                       document_blocks::of_document_sql("?1"));
    for (const auto& id : stale_ids) {
      fts.bind(1, id);
      fts.exec();
      // SQLite refuses a new binding on a statement that has been stepped and not reset, so the
      // next id needs this.
      fts.reset();
      blocks.bind(1, id);
      blocks.exec();
      blocks.reset();
    }
    return {};
  });
  if (!removed) return fail(removed.error());
  // Closes this connection before the next steps, which are given the state and not the
  // connection. Both statements ended with the lambda, so nothing still uses it.
  db->reset();
  if (auto done = document_blocks::rebuild_fulltext_from_db(state); !done) return fail(done.error());
  if (auto done = canonical_store::delete_documents_by_ids(state, stale_ids); !done) return fail(done.error());
  append_debug_trace_state(state,
                                        fmt::format("[visual-index] cleaned_stale_documents count={}", stale_ids.size()));
  return stale_ids.size();
}

void emit_backfill_catalog_changed(const state::AppHandle& app) {
  // The vectors kept for searches go with the state they were read from.
  stored_vectors::catalog_changed();
  // The two events carry the time in different shapes, a bare string here and an object with `at`
  // in the next.
  state::emit_best_effort(app, "knowledge:catalog-updated", Json(now_iso()));
  state::emit_best_effort(app, "knowledge:changed", Json{{"at", now_iso()}});
}

// Stage 2: blocks of manifest-bearing documents rebuilt from their cached parse.
Result<void> repair_missing_blocks(const state::AppHandle& app, AppState& state,
                                   const std::vector<canonical_store::CanonicalDocumentRow>& manifest_rows,
                                   const std::set<std::string>& stale, std::size_t removed) {
  // Asked after stage 1, so documents just removed are not in the list.
  auto missing = documents_missing_blocks(state);
  if (!missing) return fail(missing.error());
  if (missing->empty()) {
    // Stage 1 neither sets the index time nor sends an event, so when no blocks are missing its
    // removals are made known here.
    if (removed > 0) {
      if (auto marked = mark_indexed_now(state); !marked) return marked;
      emit_backfill_catalog_changed(app);
    }
    return {};
  }
  const std::set<std::string> missing_ids(missing->begin(), missing->end());
  std::vector<DocumentBlockRecord> blocks;
  for (const auto& row : manifest_rows) {
    // The rows were loaded before stage 1 and still include the documents it deleted, whose blocks
    // must not come back. Documents that have any blocks are left alone as well.
    if (stale.contains(row.document_id) || !missing_ids.contains(row.document_id)) continue;
    auto document = document_parse::read_canonical_document_text(row.canonical_json);
    if (!document) return fail(document.error());
    auto context = source_context_for_canonical_row(state, row);
    if (!context) return fail(context.error());
    // The row's own time is used, not the present one: restoring blocks from the cached parse does
    // not make the document newer.
    auto records = document_blocks::block_records_from_document(*document, context->source_name,
                                                                context->root_folder, row.updated_at);
    if (!records) return fail(records.error());
    blocks.insert(blocks.end(), std::make_move_iterator(records->begin()), std::make_move_iterator(records->end()));
  }
  if (blocks.empty()) return {};
  if (auto done = document_blocks::upsert_blocks_for_documents_inner(state, blocks, true); !done) return done;
  // Their anchors are cut from these blocks when read; any an older build stored go.
  std::vector<std::string> document_ids;
  // The blocks were added document by document, so comparing with the last id is enough to list
  // each once: d1, d1, d2 gives d1, d2.
  for (const auto& block : blocks) {
    if (document_ids.empty() || document_ids.back() != block.document_id) document_ids.push_back(block.document_id);
  }
  if (auto done = citation_anchors::delete_anchors_for_documents(state, document_ids); !done) return done;
  if (auto marked = mark_indexed_now(state); !marked) return marked;
  append_debug_trace_state(state, fmt::format("[visual-index] repaired_blocks_from_manifest documents={} blocks={}",
                                              missing_ids.size(), blocks.size()));
  state::emit_best_effort(app, "knowledge:file-index-updated",
                          Json{{"at", now_iso()}, {"kind", "visual_index_blocks"}, {"updated", blocks.size()}});
  emit_backfill_catalog_changed(app);
  return {};
}

// Stage 3: every visual path of the knowledge base built again with the parse cache,
// which sends to the vision model only what is missing or out of date.
Result<void> rebuild_visual_paths(const state::AppHandle& app, AppState& state) {
  // Asked anew because the first two stages may already have dealt with everything that was wrong.
  auto needed = visual_maintenance_needed(state);
  if (!needed) return fail(needed.error());
  if (!*needed) return {};
  auto knowledge = backfill_knowledge_folder(state);
  if (!knowledge) return fail(knowledge.error());
  document_blocks::VisualSeen visual_seen;

  // A first pass over the sources only counts the steps, to give progress a total. It must count
  // by the same conditions as the second pass below. The folders are read again there, so the two
  // can still differ when files change meanwhile; `update_rebuild_progress` limits the count for
  // that case.
  std::size_t planned = 0;
  for (const auto& note : workspace::loaders::load_knowledge_notes_from_fs(*knowledge)) planned += note_visual_paths(note).size();
  for (const auto& video : workspace::loaders::load_youtube_videos_from_fs(*knowledge)) planned += video_visual_paths(video).size();
  for (const auto& source : workspace::loaders::load_document_sources_from_fs(*knowledge)) planned += can_stat(source.root_path) ? 1 : 0;
  {
    auto advisors = advisors_of(state);
    if (!advisors) return fail(advisors.error());
    for (const auto& advisor : *advisors) {
      auto folder = workspace::loaders::advisor_knowledge_dir(state, advisor.id);
      // An advisor folder that cannot be resolved is only left out of the count here; the second
      // pass returns its error.
      if (folder && can_stat(*folder)) ++planned;
    }
  }

  std::size_t done = 0;
  std::size_t written = 0;
  // One source path built, announced and counted. `done` goes up once per path, even when the path
  // gives no blocks, so that it runs towards `planned`; `written` adds up blocks and decides
  // whether anything is finished off at the end. All steps share one `visual_seen`.
  auto step = [&](const std::string& id, const std::string& name, const fs::path& path,
                  const std::string& updated_at) -> Result<void> {
    auto built = document_blocks::build_blocks_for_source_with_cache_policy_and_visual_seen(
        state, id, name, path, updated_at, true, visual_seen);
    if (!built) return fail(built.error());
    emit_visual_index_progress(app, built->documents);
    if (auto progress = update_rebuild_progress(state, ++done, planned); !progress) return progress;
    written += built->blocks.size();
    return {};
  };

  for (const auto& note : workspace::loaders::load_knowledge_notes_from_fs(*knowledge)) {
    // Made once per note, so the blocks of all its visual paths carry the same id, title and time.
    auto summary = summarize_note(note);
    for (const auto& path : note_visual_paths(note)) {
      if (auto ran = step(summary.item_id, summary.title, path, summary.updated_at); !ran) return ran;
    }
  }
  for (const auto& video : workspace::loaders::load_youtube_videos_from_fs(*knowledge)) {
    auto summary = summarize_video(video);
    for (const auto& path : video_visual_paths(video)) {
      if (auto ran = step(summary.item_id, summary.title, path, summary.updated_at); !ran) return ran;
    }
  }
  for (const auto& source : workspace::loaders::load_document_sources_from_fs(*knowledge)) {
    if (!can_stat(source.root_path)) continue;
    if (auto ran = step(source.id, source.name, source.root_path, source.updated_at); !ran) return ran;
  }
  auto advisors = advisors_of(state);
  if (!advisors) return fail(advisors.error());
  for (const auto& advisor : *advisors) {
    auto folder = workspace::loaders::advisor_knowledge_dir(state, advisor.id);
    if (!folder) return fail(folder.error());
    if (!can_stat(*folder)) continue;
    // The source id is the advisor's id behind a prefix, so advisor a1 is built as "advisor:a1".
    // The present time stands as the update time.
    if (auto ran = step("advisor:" + advisor.id, advisor.name, *folder, now_iso()); !ran) return ran;
  }

  // The full text is rebuilt once after all sources, not after each. When no step gave a block,
  // this stage leaves the index time as it is and sends no catalog event.
  if (written > 0) {
    if (auto rebuilt = document_blocks::rebuild_fulltext_from_db(state); !rebuilt) return rebuilt;
    if (auto marked = mark_indexed_now(state); !marked) return marked;
    emit_backfill_catalog_changed(app);
  }
  return {};
}

}  // namespace

// Missing files and missing blocks count even without a usable vision model, since repairing them
// does not need one. Waiting units and unparsed files count only with one. The configuration is
// resolved a second time, so the last check goes by the settings as they are after the reads
// before it. The walk over the folders comes last and is skipped once anything else has given
// true.
Result<bool> visual_maintenance_needed(AppState& state) {
  auto config = document_blocks::resolve_visual_index_config(state);
  if (!config) return fail(config.error());
  if (usable(*config)) {
    auto stale = stale_units_waiting(state, *config);
    if (!stale || *stale) return stale;
  }
  auto gone = manifest_file_gone(state);
  if (!gone || *gone) return gone;
  auto without_blocks = manifest_without_blocks(state);
  if (!without_blocks || *without_blocks) return without_blocks;
  auto again = document_blocks::resolve_visual_index_config(state);
  if (!again) return fail(again.error());
  if (!usable(*again)) return false;
  return unparsed_visual_files(state);
}

// Folders already visited are remembered for this one call only, so two calls on overlapping roots
// each walk the shared part.
Result<bool> visual_candidate_missing_under(const fs::path& path, const IndexedPathSet& indexed) {
  std::set<FolderKey> visited;
  return missing_under(path, indexed, visited);
}

bool is_missing_visual_candidate(const fs::path& path, const IndexedPathSet& indexed) {
  if (!is_visual_candidate_path(path)) return false;
  // Looked up by the path's text and not by the file's identity: a file reached through a link is
  // looked up under the link's path.
  return !indexed.contains(utf8_lossy(path.native()));
}

Result<void> update_rebuild_progress(AppState& state, std::size_t done, std::size_t total) {
  // Avoids dividing by zero; the progress shown before stays.
  if (total == 0) return {};
  const double fraction = static_cast<double>(std::min(done, total)) / static_cast<double>(total);
  // Maps the work onto 0.05 to 0.95, so this function never reports the very start or the finish:
  // 0 of 10 gives 0.05, 5 of 10 gives 0.5, 10 of 10 gives 0.95. A `done` above `total` counts as
  // `total`.
  const double progress = std::clamp(fraction * 0.9 + 0.05, 0.05, 0.95);
  return knowledge_index::runtime_slot(state).with(
      [&](KnowledgeIndexRuntimeState& runtime) { runtime.rebuild_progress = progress; }, kKnowledgeIndexStatePoisoned);
}

Result<void> backfill_incomplete_visual_index(const state::AppHandle& app, AppState& state) {
  auto rows = canonical_store::load_document_rows(state, std::nullopt);
  if (!rows) return fail(rows.error());
  std::vector<canonical_store::CanonicalDocumentRow> manifest_rows;
  std::copy_if(rows->begin(), rows->end(), std::back_inserter(manifest_rows), carries_manifest);
  std::size_t removed = 0;
  // Without manifests the first two stages have nothing to work on. The last stage runs all the
  // same, because a file never parsed has no row here to be found by.
  if (!manifest_rows.empty()) {
    std::set<std::string> stale;
    auto cleaned = remove_stale_documents(state, manifest_rows, stale);
    if (!cleaned) return fail(cleaned.error());
    removed = *cleaned;
    if (auto repaired = repair_missing_blocks(app, state, manifest_rows, stale, removed); !repaired) return repaired;
  }
  return rebuild_visual_paths(app, state);
}

}  // namespace vantor::knowledge_index::indexer
