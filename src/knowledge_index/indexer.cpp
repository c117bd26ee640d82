#include "knowledge_index/indexer.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "base/async.h"
#include "base/clock.h"
#include "document_parse/model.h"
#include "document_parse/visual_llm.h"
#include "knowledge_index/block_builder.h"
#include "knowledge_index/block_records.h"
#include "knowledge_index/build_problems.h"
#include "knowledge_index/catalog_summaries.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/fingerprint.h"
#include "knowledge_index/fulltext_index.h"
#include "knowledge_index/index_config.h"
#include "knowledge_index/migration.h"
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
using canonical_store::CanonicalDocumentRow;

namespace {

constexpr const char* kAdvisorSourcePrefix = "advisor:";

Result<fs::path> knowledge_folder(const AppState& state) {
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  return *workspace / "knowledge";
}

// True once the program began to exit: a build then ends before its next file and never
// starts to write, so it is over before the program's static objects are torn down.
bool stopping() { return base::process_stop_flag().stop_requested(); }

// The items and file rows of one run, in walk order.
struct CatalogRun {
  std::vector<KnowledgeCatalogSummary> items;
  std::vector<CatalogFileRow> rows;

  Result<void> add(KnowledgeCatalogSummary summary, Result<std::vector<CatalogFileRow>> (*build_rows)(
                                                        const KnowledgeCatalogSummary&)) {
    auto built = build_rows(summary);
    if (!built) return fail(built.error());
    rows.insert(rows.end(), std::make_move_iterator(built->begin()), std::make_move_iterator(built->end()));
    items.push_back(std::move(summary));
    return {};
  }
};

// What a full rebuild gathers besides the catalog, with the build's shared state.
struct BlockRun {
  const state::AppHandle& app;
  AppState& state;
  bool cache_policy;
  document_blocks::VisualSeen visual_seen;
  std::vector<DocumentBlockRecord> blocks;
  std::vector<CanonicalDocumentRow> documents;
  std::vector<IndexedFileProblem> failed_files;
  std::vector<IndexedFileProblem> truncated_files;

  Result<void> build(const std::string& source_id, const std::string& source_name, const fs::path& path,
                     const std::string& updated_at) {
    if (stopping()) return fail(std::string(document_blocks::kStoppedAtExit));
    auto built = document_blocks::build_blocks_for_source_with_cache_policy_and_visual_seen(
        state, source_id, source_name, path, updated_at, cache_policy, visual_seen);
    if (!built) return fail(built.error());
    emit_visual_index_progress(app, built->documents);
    // A block's citation anchors depend on that block alone: those of every source are
    // cut together, in block order, while the build writes.
    blocks.insert(blocks.end(), std::make_move_iterator(built->blocks.begin()),
                  std::make_move_iterator(built->blocks.end()));
    documents.insert(documents.end(), std::make_move_iterator(built->documents.begin()),
                     std::make_move_iterator(built->documents.end()));
    failed_files.insert(failed_files.end(), std::make_move_iterator(built->failed_files.begin()),
                        std::make_move_iterator(built->failed_files.end()));
    truncated_files.insert(truncated_files.end(), std::make_move_iterator(built->truncated_files.begin()),
                           std::make_move_iterator(built->truncated_files.end()));
    return {};
  }
};

// A note or video: the blocks of each of its images under its item, then its item.
Result<void> add_with_visual_blocks(CatalogRun& catalog_run, BlockRun& block_run,
                                    const std::vector<fs::path>& visual_paths, KnowledgeCatalogSummary summary,
                                    Result<std::vector<CatalogFileRow>> (*build_rows)(const KnowledgeCatalogSummary&)) {
  for (const auto& path : visual_paths) {
    auto built = block_run.build(summary.item_id, summary.title, path, summary.updated_at);
    if (!built) return built;
  }
  return catalog_run.add(std::move(summary), build_rows);
}

bool metadata_readable(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error)) && !error;
}

void emit_catalog_updated(const state::AppHandle& app) {
  state::emit_best_effort(app, "knowledge:catalog-updated", Json(now_iso()));
}

void emit_catalog_changed(const state::AppHandle& app) {
  // The vectors kept for searches go with the state they were read from.
  stored_vectors::catalog_changed();
  emit_catalog_updated(app);
  state::emit_best_effort(app, "knowledge:changed", Json{{"at", now_iso()}});
}

// A tick of the catalog's write order, taken by a whole write before it reads the folders.
Result<std::uint64_t> take_catalog_tick(AppState& state) {
  return knowledge_index::runtime_slot(state).with(
      [](KnowledgeIndexRuntimeState& runtime) { return ++runtime.catalog_clock; }, kKnowledgeIndexStatePoisoned);
}

// Marks the items as written now, before they are: a whole write that is reading the
// folders meanwhile leaves them as they will be.
Result<void> note_item_writes(AppState& state, std::span<const KnowledgeCatalogSummary> items) {
  return knowledge_index::runtime_slot(state).with(
      [&](KnowledgeIndexRuntimeState& runtime) {
        const std::uint64_t tick = ++runtime.catalog_clock;
        for (const auto& item : items) (void)runtime.catalog_turns.item(item.item_id, tick);
      },
      kKnowledgeIndexStatePoisoned);
}

// The whole catalog as `run` read it after tick `read_at`, in the caller's write
// transaction on `db`. A whole write that read later and has committed already holds
// newer folders than this one: then nothing is written. Else the items written after
// `read_at` are left as they are, and this write counts as the newest. (Its commit may
// still fail; the caller then tries again with a newer read.)
Result<void> write_whole_catalog_in(SQLite::Database& db, AppState& state, std::uint64_t read_at,
                                    const CatalogRun& run) {
  std::set<std::string> left_alone;
  auto in_turn = knowledge_index::runtime_slot(state).with(
      [&](KnowledgeIndexRuntimeState& runtime) { return runtime.catalog_turns.whole(read_at, left_alone); },
      kKnowledgeIndexStatePoisoned);
  if (!in_turn) return fail(in_turn.error());
  if (!*in_turn) return {};
  return catalog::replace_catalog_in(db, state, run.items, run.rows, left_alone);
}

// Every block replaced in one commit, with `before` first in that commit, as the engine
// index is begun. Citation anchors are cut from the blocks when read, so the ones an older
// build stored go in the same commit.
Result<void> replace_blocks_and_anchors(
    const AppState& state, const std::vector<DocumentBlockRecord>& blocks,
    const std::function<Result<void>(SQLite::Database&)>& before = [](SQLite::Database&) { return Result<void>(); }) {
  return document_blocks::replace_blocks(
      state, blocks,
      [&before](SQLite::Database& db) -> Result<void> {
        if (auto done = before(db); !done) return done;
        db.exec("DELETE FROM knowledge_citation_anchors");
        return {};
      },
      {});
}

// Deletes the source's block rows and inserts the new ones in one transaction; the
// full-text rows are refilled from the table afterwards by the caller.
Result<void> replace_source_block_rows(const AppState& state, const std::string& source_id,
                                       const std::vector<DocumentBlockRecord>& blocks) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  auto replaced = in_immediate_transaction(**db, [&]() -> Result<void> {
    SQLite::Statement remove(**db, "DELETE FROM knowledge_document_blocks WHERE source_id = ?1");
    remove.bind(1, source_id);
    remove.exec();
    document_blocks::insert_block_rows(**db, blocks, false);
    return {};
  });
  stored_vectors::catalog_changed();
  return replaced;
}

}  // namespace

Result<void> refresh_catalog_summaries(const state::AppHandle& app, AppState& state) {
  auto knowledge = knowledge_folder(state);
  if (!knowledge) return fail(knowledge.error());
  auto read_at = take_catalog_tick(state);
  if (!read_at) return fail(read_at.error());
  CatalogRun run;
  for (auto& note : workspace::loaders::load_knowledge_notes_from_fs(*knowledge)) {
    if (auto added = run.add(summarize_note(std::move(note)), build_rows_for_note); !added) return added;
  }
  for (auto& video : workspace::loaders::load_youtube_videos_from_fs(*knowledge)) {
    if (auto added = run.add(summarize_video(std::move(video)), build_rows_for_video); !added) return added;
  }
  for (auto& source : workspace::loaders::load_document_sources_from_fs(*knowledge)) {
    if (auto added = run.add(summarize_document_source(std::move(source)), build_rows_for_doc_source); !added) {
      return added;
    }
  }
  finalize_item_hash(run.items, run.rows);
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  auto replaced = in_immediate_transaction(**db, [&] { return write_whole_catalog_in(**db, state, *read_at, run); });
  if (!replaced) return replaced;
  (void)knowledge_index::runtime_slot(state).with(
      [](KnowledgeIndexRuntimeState& runtime) { runtime.catalog_refreshed_whole = true; },
      kKnowledgeIndexStatePoisoned);
  if (auto marked = mark_indexed_now(state); !marked) return marked;
  emit_catalog_updated(app);
  return {};
}

Result<void> refresh_catalog_summary_of_note(const state::AppHandle& app, AppState& state,
                                             store::KnowledgeNoteRecord note) {
  // Notes the folder held before this run (written by an older version, copied in by
  // hand) come into the catalog with the first whole refresh: until one has run, the
  // note's change is taken that way.
  auto whole_done = knowledge_index::runtime_slot(state).with(
      [](KnowledgeIndexRuntimeState& runtime) { return runtime.catalog_refreshed_whole; },
      kKnowledgeIndexStatePoisoned);
  if (!whole_done || !*whole_done) return refresh_catalog_summaries(app, state);
  CatalogRun run;
  if (auto added = run.add(summarize_note(std::move(note)), build_rows_for_note); !added) return added;
  finalize_item_hash(run.items, run.rows);
  if (auto noted = note_item_writes(state, run.items); !noted) return noted;
  // As in the whole refresh, an item lives only while a file row names it.
  auto written = run.rows.empty() ? catalog::delete_item(state, run.items.front().item_id)
                                  : catalog::upsert_item(state, run.items.front(), run.rows);
  if (!written) return written;
  if (auto marked = mark_indexed_now(state); !marked) return marked;
  emit_catalog_updated(app);
  return {};
}

namespace {

// The note folders the changed paths lie in, spelled as the whole refresh reads them;
// none when a path lies anywhere else (a note root itself, a saved video, outside).
std::optional<std::vector<fs::path>> changed_note_folders(const fs::path& knowledge,
                                                          const std::vector<fs::path>& changed) {
  std::set<fs::path> folders;
  const fs::path base = knowledge.lexically_normal();
  for (const auto& path : changed) {
    const fs::path relative = path.lexically_normal().lexically_relative(base);
    auto part = relative.begin();
    if (part == relative.end()) return std::nullopt;
    const fs::path root = *part;
    if (std::ranges::find(workspace::loaders::kKnowledgeNoteRoots, root.native()) ==
        workspace::loaders::kKnowledgeNoteRoots.end()) {
      return std::nullopt;
    }
    if (++part == relative.end() || part->empty() || *part == "." || *part == "..") return std::nullopt;
    folders.insert(knowledge / root / *part);
  }
  return std::vector<fs::path>(folders.begin(), folders.end());
}

// A note the whole refresh would move out of "redbook" into its platform's own folder.
bool is_misfiled(const fs::path& folder, const store::KnowledgeNoteRecord& note) {
  if (folder.parent_path().filename() != "redbook") return false;
  auto moved = [](const std::optional<std::string>& kind) {
    return kind && workspace::loaders::platform_folder_of_redbook_kind(*kind);
  };
  return moved(note.capture_kind) || moved(note.type);
}

}  // namespace

Result<void> refresh_catalog_of_changes(const state::AppHandle& app, AppState& state,
                                        const std::vector<fs::path>& changed) {
  auto knowledge = knowledge_folder(state);
  if (!knowledge) return fail(knowledge.error());
  auto whole_done = knowledge_index::runtime_slot(state).with(
      [](KnowledgeIndexRuntimeState& runtime) { return runtime.catalog_refreshed_whole; },
      kKnowledgeIndexStatePoisoned);
  auto folders = changed_note_folders(*knowledge, changed);
  if (!whole_done || !*whole_done || !folders || folders->empty()) return refresh_catalog_summaries(app, state);
  CatalogRun run;
  for (const auto& folder : *folders) {
    // A folder gone or without its meta file leaves an item to drop, which only the
    // whole refresh sees.
    auto note = workspace::loaders::load_knowledge_note_folder(folder);
    if (!note || is_misfiled(folder, *note)) return refresh_catalog_summaries(app, state);
    if (auto added = run.add(summarize_note(std::move(*note)), build_rows_for_note); !added) return added;
  }
  finalize_item_hash(run.items, run.rows);
  // A note whose id changed, or that shares its id with another folder, touches another
  // item's rows: the whole refresh decides those.
  auto kept = catalog::items_keep_to_their_folders(state, run.items, run.rows);
  if (!kept) return fail(kept.error());
  if (!*kept) return refresh_catalog_summaries(app, state);
  if (auto noted = note_item_writes(state, run.items); !noted) return noted;
  if (auto written = catalog::upsert_items(state, run.items, run.rows); !written) return written;
  if (auto marked = mark_indexed_now(state); !marked) return marked;
  emit_catalog_updated(app);
  return {};
}

Result<void> rebuild_catalog_with_cache_policy(const state::AppHandle& app, AppState& state, bool cache_policy) {
  auto knowledge = knowledge_folder(state);
  if (!knowledge) return fail(knowledge.error());
  auto read_at = take_catalog_tick(state);
  if (!read_at) return fail(read_at.error());
  CatalogRun catalog_run;
  BlockRun block_run{app, state, cache_policy, {}, {}, {}, {}, {}};

  for (auto& note : workspace::loaders::load_knowledge_notes_from_fs(*knowledge)) {
    auto added = add_with_visual_blocks(catalog_run, block_run, note_visual_paths(note), summarize_note(std::move(note)),
                                        build_rows_for_note);
    if (!added) return added;
  }
  for (auto& video : workspace::loaders::load_youtube_videos_from_fs(*knowledge)) {
    auto added = add_with_visual_blocks(catalog_run, block_run, video_visual_paths(video),
                                        summarize_video(std::move(video)), build_rows_for_video);
    if (!added) return added;
  }
  for (auto& source : workspace::loaders::load_document_sources_from_fs(*knowledge)) {
    if (metadata_readable(source.root_path)) {
      auto built = block_run.build(source.id, source.name, source.root_path, source.updated_at);
      if (!built) return built;
    }
    if (auto added = catalog_run.add(summarize_document_source(std::move(source)), build_rows_for_doc_source);
        !added) {
      return added;
    }
  }

  auto advisors = persistence::with_store(state, [](const store::AppStore& store) { return store.advisors; });
  if (!advisors) return fail(advisors.error());
  for (const auto& advisor : *advisors) {
    auto folder = workspace::loaders::advisor_knowledge_dir(state, advisor.id);
    if (!folder) return fail(folder.error());
    if (!metadata_readable(*folder)) continue;
    auto built = block_run.build(kAdvisorSourcePrefix + advisor.id, advisor.name, *folder, now_iso());
    if (!built) return built;
  }

  if (stopping()) return fail(std::string(document_blocks::kStoppedAtExit));
  finalize_item_hash(catalog_run.items, catalog_run.rows);
  // The catalog and the parsed documents are written, in this order, while the engine
  // index of the blocks is already being made; the blocks follow them in the same commit,
  // so a build that fails leaves all of them as they were.
  auto write_catalog_and_documents = [&](SQLite::Database& db) -> Result<void> {
    if (auto done = write_whole_catalog_in(db, state, *read_at, catalog_run); !done) return done;
    if (auto kept = write_build_problems(db, block_run.failed_files, block_run.truncated_files); !kept) return kept;
    return canonical_store::replace_documents_in(db, block_run.documents);
  };
  if (auto done = replace_blocks_and_anchors(state, block_run.blocks, write_catalog_and_documents);
      !done) {
    return done;
  }
  // The files this build left out or cut short replace those of the previous build.
  auto noted = knowledge_index::runtime_slot(state).with(
      [&](KnowledgeIndexRuntimeState& runtime) {
        runtime.failed_files = std::move(block_run.failed_files);
        runtime.truncated_files = std::move(block_run.truncated_files);
        runtime.build_problems_known = true;
        runtime.catalog_refreshed_whole = true;
      },
      kKnowledgeIndexStatePoisoned);
  if (!noted) return noted;
  if (auto done = mark_indexed_now(state); !done) return done;
  emit_catalog_changed(app);
  return {};
}

namespace {

// One folder whose files become blocks, as the full rebuild walks it.
struct BlockOwner {
  std::string source_id;
  std::string source_name;
  fs::path root;         // as the source names it; walked paths start with it
  fs::path plain_root;   // one spelling, for comparing paths
  std::string updated_at;
  bool root_is_file = false;
};

fs::path plain_path(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

bool path_within(const fs::path& path, const fs::path& base) {
  auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return base_end == base.end();
}

// The document sources and advisor folders the full rebuild would walk, in its order.
Result<std::vector<BlockOwner>> block_owners(AppState& state, const fs::path& knowledge) {
  std::vector<BlockOwner> owners;
  for (auto& source : workspace::loaders::load_document_sources_from_fs(knowledge)) {
    if (!metadata_readable(source.root_path)) continue;
    std::error_code error;
    const bool is_file = fs::is_regular_file(source.root_path, error);
    owners.push_back(BlockOwner{source.id, source.name, fs::path(source.root_path), plain_path(source.root_path),
                                source.updated_at, is_file});
  }
  auto advisors = persistence::with_store(state, [](const store::AppStore& store) { return store.advisors; });
  if (!advisors) return fail(advisors.error());
  for (const auto& advisor : *advisors) {
    auto folder = workspace::loaders::advisor_knowledge_dir(state, advisor.id);
    if (!folder) return fail(folder.error());
    if (!metadata_readable(*folder)) continue;
    owners.push_back(BlockOwner{kAdvisorSourcePrefix + advisor.id, advisor.name, *folder, plain_path(*folder),
                                now_iso(), false});
  }
  return owners;
}

// One changed path of one owner: the path as the walk spells it.
struct ChangedFile {
  const BlockOwner* owner;
  fs::path path;
};

// The rows now stored for a path of a source: the file itself, or everything below it
// when it was a folder that is gone.
void add_stored_rows(SQLite::Database& db, const ChangedFile& change, std::set<std::string>& block_ids,
                     std::set<std::string>& document_ids) {
  const std::string path = change.path.string();
  const char* where = " WHERE source_id = ?1 AND (absolute_path = ?2 OR (absolute_path >= ?3 AND absolute_path < ?4))";
  auto bind = [&](SQLite::Statement& query) {
    query.bind(1, change.owner->source_id);
    query.bind(2, path);
    query.bind(3, path + "/");
    query.bind(4, path + "0");  // '0' follows '/': the end of every path below
  };
  SQLite::Statement blocks(db, std::string("SELECT block_id, document_id FROM knowledge_document_blocks") + where);
  bind(blocks);
  while (blocks.executeStep()) {
    block_ids.insert(blocks.getColumn(0).getString());
    document_ids.insert(blocks.getColumn(1).getString());
  }
  SQLite::Statement documents(db, std::string("SELECT document_id FROM knowledge_canonical_documents") + where);
  bind(documents);
  while (documents.executeStep()) document_ids.insert(documents.getColumn(0).getString());
}

bool problem_is_for(const IndexedFileProblem& problem, const std::vector<ChangedFile>& changes) {
  for (const auto& change : changes) {
    if (problem.source_id != change.owner->source_id) continue;
    if (path_within(plain_path(problem.path), plain_path(change.path))) return true;
  }
  return false;
}

}  // namespace

Result<bool> update_changed_files(const state::AppHandle& app, AppState& state, const std::vector<fs::path>& paths) {
  auto knowledge = knowledge_folder(state);
  if (!knowledge) return fail(knowledge.error());
  auto owners = block_owners(state, *knowledge);
  if (!owners) return fail(owners.error());

  std::vector<ChangedFile> changes;
  for (const auto& changed : paths) {
    const fs::path plain = plain_path(changed);
    // The note folders and the source list live here: only the full rebuild follows them.
    if (path_within(plain, plain_path(*knowledge))) return false;
    if (is_visual_candidate_path(plain)) return false;
    std::error_code error;
    if (fs::is_directory(plain, error)) return false;
    bool owned = false;
    for (const auto& owner : *owners) {
      if (!path_within(plain, owner.plain_root)) continue;
      if (owner.root_is_file && plain != owner.plain_root) continue;
      owned = true;
      const fs::path walked = owner.root_is_file ? owner.root : owner.root / plain.lexically_relative(owner.plain_root);
      const bool seen = std::any_of(changes.begin(), changes.end(), [&](const ChangedFile& change) {
        return change.owner == &owner && change.path == walked;
      });
      if (!seen) changes.push_back(ChangedFile{&owner, walked});
    }
    if (!owned) return false;
  }

  // The new rows of every changed file that is still there and that the walk would take.
  BlockRun block_run{app, state, true, {}, {}, {}, {}, {}};
  for (const auto& change : changes) {
    if (stopping()) return fail(std::string(document_blocks::kStoppedAtExit));
    std::error_code error;
    if (!fs::is_regular_file(change.path, error)) continue;
    const fs::path root = change.owner->root_is_file ? change.path.parent_path() : change.owner->root;
    if (!change.owner->root_is_file && !document_blocks::reached_by_walk(state, root, change.path)) continue;
    document_blocks::BuildSourceBlocksResult built;
    auto made = document_blocks::build_blocks_for_file(state, change.owner->source_id, change.owner->source_name,
                                                       root, change.path, change.owner->updated_at, true, built,
                                                       block_run.visual_seen);
    if (!made) return fail(made.error());
    block_run.blocks.insert(block_run.blocks.end(), built.blocks.begin(), built.blocks.end());
    block_run.documents.insert(block_run.documents.end(), built.documents.begin(), built.documents.end());
    block_run.failed_files.insert(block_run.failed_files.end(), built.failed_files.begin(), built.failed_files.end());
    block_run.truncated_files.insert(block_run.truncated_files.end(), built.truncated_files.begin(),
                                     built.truncated_files.end());
  }

  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  // Held from before the rows change until the engine index follows them, so no other
  // rebuild of the engine index slips in between with an older block set.
  fulltext_index::RebuildLock held;
  std::set<std::string> old_block_ids;
  std::vector<IndexedFileProblem> failed, truncated;
  auto written = in_immediate_transaction(**db, [&]() -> Result<void> {
    std::set<std::string> old_documents;
    for (const auto& change : changes) add_stored_rows(**db, change, old_block_ids, old_documents);
    for (const auto& row : block_run.documents) old_documents.insert(row.document_id);
    SQLite::Statement blocks_of(
        **db, "SELECT block_id FROM knowledge_document_blocks WHERE " + document_blocks::of_document_sql("?1"));
    for (const auto& document_id : old_documents) {
      blocks_of.reset();
      blocks_of.bind(1, document_id);
      while (blocks_of.executeStep()) old_block_ids.insert(blocks_of.getColumn(0).getString());
    }
    // The mirror's block id is not indexed: one pass over it for all the ids at once.
    Json ids = Json::array();
    for (const auto& block_id : old_block_ids) ids.push_back(block_id);
    SQLite::Statement drop_mirror(**db, "DELETE FROM knowledge_document_blocks_fts WHERE block_id IN"
                                        " (SELECT value FROM json_each(?1))");
    drop_mirror.bind(1, ids.dump());
    drop_mirror.exec();
    SQLite::Statement drop_block(**db, "DELETE FROM knowledge_document_blocks WHERE block_id = ?1");
    for (const auto& block_id : old_block_ids) {
      drop_block.reset();
      drop_block.bind(1, block_id);
      drop_block.exec();
    }
    for (const char* sql : {"DELETE FROM knowledge_citation_anchors WHERE document_id = ?1",
                            "DELETE FROM knowledge_visual_evidence WHERE document_id = ?1 OR unit_id IN "
                            "(SELECT unit_id FROM knowledge_visual_units WHERE document_id = ?1)",
                            "DELETE FROM knowledge_visual_units WHERE document_id = ?1",
                            "DELETE FROM knowledge_canonical_documents WHERE document_id = ?1"}) {
      SQLite::Statement remove(**db, sql);
      for (const auto& document_id : old_documents) {
        remove.reset();
        remove.bind(1, document_id);
        remove.exec();
      }
    }
    if (auto inserted = canonical_store::insert_canonical_rows(**db, block_run.documents); !inserted) return inserted;
    document_blocks::insert_block_rows(**db, block_run.blocks, true);
    // The problems of the changed files are those of this pass; the others stay, read
    // back from the catalog first when nothing in this run has asked for them yet.
    if (auto restored = restore_build_problems(state, &**db); !restored) return restored;
    auto lists = knowledge_index::runtime_slot(state).with(
        [&](const KnowledgeIndexRuntimeState& runtime) {
          return std::pair{runtime.failed_files, runtime.truncated_files};
        },
        kKnowledgeIndexStatePoisoned);
    if (!lists) return fail(lists.error());
    failed = std::move(lists->first);
    truncated = std::move(lists->second);
    for (auto* list : {&failed, &truncated}) {
      std::erase_if(*list, [&](const IndexedFileProblem& problem) { return problem_is_for(problem, changes); });
    }
    failed.insert(failed.end(), block_run.failed_files.begin(), block_run.failed_files.end());
    truncated.insert(truncated.end(), block_run.truncated_files.begin(), block_run.truncated_files.end());
    return write_build_problems(**db, failed, truncated);
  });
  if (!written) return fail(written.error());
  db->reset();
  auto updated = fulltext_index::update_index(
      state, std::vector<std::string>(old_block_ids.begin(), old_block_ids.end()), block_run.blocks, held);
  if (!updated) return fail(updated.error());
  if (!*updated) {
    if (auto rebuilt = document_blocks::rebuild_fulltext_from_db_holding(state, held); !rebuilt) return fail(rebuilt.error());
  }

  auto noted = knowledge_index::runtime_slot(state).with(
      [&](KnowledgeIndexRuntimeState& runtime) {
        runtime.failed_files = std::move(failed);
        runtime.truncated_files = std::move(truncated);
        runtime.build_problems_known = true;
      },
      kKnowledgeIndexStatePoisoned);
  if (!noted) return fail(noted.error());
  // The catalog refresh reads the same folders the full rebuild does, without parsing,
  // records the indexed time and tells the front end the catalog changed.
  if (auto refreshed = refresh_catalog_summaries(app, state); !refreshed) return fail(refreshed.error());
  state::emit_best_effort(app, "knowledge:changed", Json{{"at", now_iso()}});
  return true;
}

namespace {

// The later of the file's last status change and last write, in epoch milliseconds. A
// file copied in with its old modification time kept, or moved in, still has a new
// status change time.
std::int64_t last_change_ms(const struct stat& info) {
  auto ms = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + static_cast<std::int64_t>(time.tv_nsec) / 1000000;
  };
  return std::max(ms(info.st_ctim), ms(info.st_mtim));
}

// One file the build's walk of a source takes.
struct WalkedFile {
  fs::path path;
  std::int64_t changed_at_ms = 0;
  std::uint64_t size = 0;
};

WalkedFile walked_file(fs::path path, const struct stat& info) {
  return WalkedFile{std::move(path), last_change_ms(info), static_cast<std::uint64_t>(info.st_size)};
}

// Every file the build would take from the source's root, with what a stat says of it,
// leaving out what lies within `ignored`; nothing when the root is missing or its folder
// cannot be walked whole (a file missing from the listing may then still be there).
std::optional<std::vector<WalkedFile>> walked_files_of_source(AppState& state, const std::string& source_id,
                                                              const fs::path& root,
                                                              const std::optional<fs::path>& ignored) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return std::nullopt;
  std::vector<WalkedFile> files;
  if (S_ISREG(info.st_mode)) {
    files.push_back(walked_file(root, info));
    return files;
  }
  auto walked = document_blocks::walked_source_files(state, source_id, root);
  if (!walked) return std::nullopt;
  for (fs::path& path : *walked) {
    if (ignored && path_within(plain_path(path), *ignored)) continue;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) files.push_back(walked_file(std::move(path), info));
  }
  return files;
}

std::int64_t epoch_ms_or_zero(const std::optional<std::string>& text) {
  std::int64_t value = 0;
  if (!text) return 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  return error == std::errc() && end == text->data() + text->size() ? value : 0;
}

// The files of the folders `roots` (source id and root) whose index differs from what they
// hold on disk, looking only at files whose status, or that of a folder or link they lie
// in up to the root, changed at or after `since_ms` (a folder renamed or moved in keeps
// its files' own times): an edited file is told by its content hash against its stored
// document, a file the build would take that has no stored document is new, and a stored
// document whose file the walk no longer meets is a deletion. A root that is missing or cannot be walked whole is
// left out; the catalog's own folder is never looked at.
Result<std::vector<fs::path>> files_changed_since(AppState& state,
                                                  const std::vector<std::pair<std::string, fs::path>>& roots,
                                                  std::int64_t since_ms) {
  std::optional<fs::path> ignored;
  if (auto catalog = catalog_root(state)) ignored = plain_path(*catalog);
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  std::vector<fs::path> changed;
  try {
    SQLite::Statement stored_of(
        **db, "SELECT absolute_path, content_hash FROM knowledge_canonical_documents WHERE source_id = ?1");
    for (const auto& [source_id, root] : roots) {
      if (stopping()) return fail(std::string(document_blocks::kStoppedAtExit));
      auto files = walked_files_of_source(state, source_id, root, ignored);
      if (!files) continue;
      // A link the walk went through counts by its own times too: one pointed elsewhere
      // may lead to older files.
      auto link_changed_at = [](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return std::numeric_limits<std::int64_t>::max();
        return last_change_ms(info);
      };
      std::map<fs::path, std::int64_t> folder_changes;
      auto folder_changed_at = [&](const fs::path& folder) {
        auto [at, fresh] = folder_changes.try_emplace(folder, std::numeric_limits<std::int64_t>::max());
        struct stat info {};
        if (fresh && ::stat(folder.c_str(), &info) == 0) {
          at->second = std::max(last_change_ms(info), link_changed_at(folder));
        }
        return at->second;
      };
      const std::size_t root_length = plain_path(root).native().size();
      auto changed_at = [&](const WalkedFile& file) {
        std::int64_t newest = std::max(file.changed_at_ms, link_changed_at(file.path));
        for (fs::path folder = file.path.parent_path(); folder.native().size() >= root_length;
             folder = folder.parent_path()) {
          newest = std::max(newest, folder_changed_at(folder));
        }
        return newest;
      };
      std::map<std::string, std::string> stored;  // content hash by path
      stored_of.reset();
      stored_of.bind(1, source_id);
      while (stored_of.executeStep()) stored[stored_of.getColumn(0).getString()] = stored_of.getColumn(1).getString();
      for (const auto& file : *files) {
        std::optional<std::string> stored_hash;
        if (auto found = stored.find(file.path.string()); found != stored.end()) {
          stored_hash = std::move(found->second);
          stored.erase(found);
        }
        if (file.changed_at_ms < since_ms && changed_at(file) < since_ms) continue;
        if (!stored_hash) {
          // One too large to be indexed is passed over unread by the build as well.
          if (file.size <= document_blocks::max_indexed_file_size(file.path)) changed.push_back(file.path);
          continue;
        }
        auto now = fingerprint::fingerprint_file(file.path);
        if (!now || now->content_hash != *stored_hash) changed.push_back(file.path);
      }
      // Documents whose files the walk no longer meets.
      for (const auto& [path, hash] : stored) changed.emplace_back(path);
    }
    if (stopping()) return fail(std::string(document_blocks::kStoppedAtExit));
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  return changed;
}

// A file's identity and status as one line of WholeBuildInputs::fixed; gives its last
// change (0 when it is missing).
std::int64_t append_stat(std::string& out, const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    out += fmt::format("{}\tmissing\n", path.string());
    return 0;
  }
  out += fmt::format("{}\t{}:{}:{}:{}.{}:{}.{}\n", path.string(), info.st_dev, info.st_ino, info.st_size,
                     info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
  return last_change_ms(info);
}

// File times come from clocks as coarse as two seconds on some file systems: a file
// written up to that long before a build began may still have been written after that
// build read it.
constexpr std::int64_t kFileTimeSlackMs = 2000;

// Past this many files changed since the last build of every source, one more such
// build is the cheaper way.
constexpr std::size_t kMostFilesToCatchUp = 256;

}  // namespace

Result<std::vector<fs::path>> files_changed_unwatched(AppState& state) {
  auto knowledge = knowledge_folder(state);
  if (!knowledge) return fail(knowledge.error());
  std::int64_t rebuilt_at = 0;
  {
    auto db = ready_catalog_connection(state);
    if (!db) return fail(db.error());
    auto stamp = migration::meta_value(**db, migration::kLastSuccessfulRebuildAtKey);
    if (!stamp) return fail(stamp.error());
    // Without a recorded rebuild every file is looked at.
    rebuilt_at = epoch_ms_or_zero(*stamp);
  }
  std::vector<std::pair<std::string, fs::path>> roots;
  for (const auto& source : workspace::loaders::load_document_sources_from_fs(*knowledge)) {
    roots.emplace_back(source.id, fs::path(source.root_path));
  }
  return files_changed_since(state, roots, rebuilt_at);
}

Result<WholeBuildInputs> whole_build_inputs(AppState& state) {
  WholeBuildInputs inputs;
  inputs.taken_at_ms = now_ms();
  auto knowledge = knowledge_folder(state);
  if (!knowledge) return fail(knowledge.error());
  auto catalog = catalog_root(state);
  if (!catalog) return fail(catalog.error());
  std::string& fixed = inputs.fixed;
  fixed += "knowledge\t" + knowledge->string() + "\n";
  // The catalog file by its identity alone (the build writes it): one made anew holds
  // none of what the build wrote.
  struct stat info {};
  const fs::path catalog_file = *catalog / kCatalogFileName;
  if (::stat(catalog_file.c_str(), &info) == 0) {
    fixed += fmt::format("catalog\t{}\t{}:{}\n", catalog_file.string(), info.st_dev, info.st_ino);
  }

  auto visual = document_blocks::resolve_visual_index_config(state);
  if (!visual) return fail(visual.error());
  auto parser = document_blocks::resolve_parser_provider_config(state);
  if (!parser) return fail(parser.error());
  // Keys are kept as hashes only: a changed key may let a parse through that failed.
  auto hashed = [](const std::optional<std::string>& text) {
    return text ? document_parse::stable_hash(*text) : std::string("-");
  };
  fixed += fmt::format("visual\t{}\t{}\t{}\n", visual->config_signature(), visual->enabled, hashed(visual->api_key));
  fixed += fmt::format("parser\t{}\t{}\t{}\t{}\t{}\n", parser->docling_endpoint.value_or("-"),
                       parser->tika_endpoint.value_or("-"), parser->unstructured_endpoint.value_or("-"),
                       hashed(parser->api_key), parser->timeout_seconds);

  // The pictures of notes and videos are built under their item: its id, title and time.
  auto pictures = [&](const KnowledgeCatalogSummary& summary, const std::vector<fs::path>& paths) {
    for (const auto& path : paths) {
      fixed += fmt::format("picture\t{}\t{}\t{}\t", summary.item_id, summary.title, summary.updated_at);
      inputs.newest_picture_ms = std::max(inputs.newest_picture_ms, append_stat(fixed, path));
    }
  };
  for (auto& note : workspace::loaders::load_knowledge_notes_from_fs(*knowledge)) {
    auto paths = note_visual_paths(note);
    if (!paths.empty()) pictures(summarize_note(std::move(note)), paths);
  }
  for (auto& video : workspace::loaders::load_youtube_videos_from_fs(*knowledge)) {
    auto paths = video_visual_paths(video);
    if (!paths.empty()) pictures(summarize_video(std::move(video)), paths);
  }
  for (const auto& source : workspace::loaders::load_document_sources_from_fs(*knowledge)) {
    fixed += fmt::format("source\t{}\t{}\t{}\t{}\t{}\n", source.id, source.name, source.root_path,
                         source.updated_at, metadata_readable(source.root_path));
  }
  auto advisors = persistence::with_store(state, [](const store::AppStore& store) { return store.advisors; });
  if (!advisors) return fail(advisors.error());
  for (const auto& advisor : *advisors) fixed += fmt::format("advisor\t{}\t{}\n", advisor.id, advisor.name);
  return inputs;
}

Result<bool> catch_up_with_folders(const state::AppHandle& app, AppState& state, const WholeBuildInputs& base,
                                   const WholeBuildInputs& now) {
  if (now.fixed != base.fixed) return false;
  const std::int64_t since = base.taken_at_ms - kFileTimeSlackMs;
  if (now.newest_picture_ms >= since) return false;
  auto knowledge = knowledge_folder(state);
  if (!knowledge) return fail(knowledge.error());
  auto owners = block_owners(state, *knowledge);
  if (!owners) return fail(owners.error());
  std::vector<std::pair<std::string, fs::path>> roots;
  for (const auto& owner : *owners) roots.emplace_back(owner.source_id, owner.root);
  auto changed = files_changed_since(state, roots, since);
  if (!changed) return fail(changed.error());
  // The files the build left out are tried again, as a build of every source would.
  auto failed = knowledge_index::runtime_slot(state).with(
      [](const KnowledgeIndexRuntimeState& runtime) { return runtime.failed_files; }, kKnowledgeIndexStatePoisoned);
  if (!failed) return fail(failed.error());
  for (const auto& problem : *failed) changed->emplace_back(problem.path);
  std::sort(changed->begin(), changed->end());
  changed->erase(std::unique(changed->begin(), changed->end()), changed->end());
  if (changed->size() > kMostFilesToCatchUp) return false;
  if (!changed->empty()) return update_changed_files(app, state, *changed);
  // Nothing the blocks are made of changed: the catalog is read again as the build would
  // write it, which records the indexed time and tells the front end.
  if (auto refreshed = refresh_catalog_summaries(app, state); !refreshed) return fail(refreshed.error());
  state::emit_best_effort(app, "knowledge:changed", Json{{"at", now_iso()}});
  return true;
}

Result<SourceContext> source_context_for_canonical_row(AppState& state, const CanonicalDocumentRow& row) {
  const std::string_view prefix = kAdvisorSourcePrefix;
  if (row.source_id.size() >= prefix.size() && row.source_id.starts_with(prefix)) {
    const std::string advisor_id = row.source_id.substr(prefix.size());
    auto name = persistence::with_store(state, [&](const store::AppStore& store) {
      for (const auto& advisor : store.advisors) {
        if (advisor.id == advisor_id) return advisor.name;
      }
      return row.source_id;
    });
    if (!name) return fail(name.error());
    auto folder = workspace::loaders::advisor_knowledge_dir(state, advisor_id);
    if (!folder) return fail(folder.error());
    return SourceContext{std::move(*name), std::move(*folder)};
  }
  auto source = persistence::with_store(state, [&](const store::AppStore& store) {
    std::optional<store::DocumentKnowledgeSourceRecord> found;
    for (const auto& candidate : store.document_sources) {
      if (candidate.id == row.source_id) {
        found = candidate;
        break;
      }
    }
    return found;
  });
  if (!source) return fail(source.error());
  if (*source) return SourceContext{(*source)->name, (*source)->root_path};
  const fs::path absolute(row.absolute_path);
  return SourceContext{row.source_id, absolute.has_parent_path() ? absolute.parent_path() : absolute};
}

Result<void> rebuild_blocks_from_canonical(const state::AppHandle& app, AppState& state,
                                           const std::optional<std::string>& source_id) {
  auto rows = canonical_store::load_document_rows(state, source_id);
  if (!rows) return fail(rows.error());
  std::vector<DocumentBlockRecord> blocks;
  for (const auto& row : *rows) {
    auto document = document_parse::read_canonical_document_text(row.canonical_json);
    if (!document) return fail(document.error());
    auto context = source_context_for_canonical_row(state, row);
    if (!context) return fail(context.error());
    auto records =
        document_blocks::block_records_from_document(*document, context->source_name, context->root_folder,
                                                     row.updated_at);
    if (!records) return fail(records.error());
    blocks.insert(blocks.end(), std::make_move_iterator(records->begin()), std::make_move_iterator(records->end()));
  }
  if (source_id) {
    if (auto done = replace_source_block_rows(state, *source_id, blocks); !done) return done;
    // Refilling the full-text rows from the table also rebuilds the engine index.
    if (auto done = document_blocks::rebuild_fts_index(state); !done) return done;
    if (auto done = citation_anchors::delete_anchors_for_source(state, *source_id); !done) return done;
  } else {
    if (auto done = replace_blocks_and_anchors(state, blocks); !done) return done;
  }
  if (auto done = mark_indexed_now(state); !done) return done;
  emit_catalog_changed(app);
  return {};
}

}  // namespace vantor::knowledge_index::indexer
