#include "knowledge_index/indexer.h"

#include <system_error>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/async.h"
#include "base/clock.h"
#include "document_parse/model.h"
#include "knowledge_index/block_builder.h"
#include "knowledge_index/block_records.h"
#include "knowledge_index/catalog_summaries.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/runtime_state.h"
#include "knowledge_index/schema.h"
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
using citation_anchors::CitationAnchorRecord;

namespace {

constexpr const char* kAdvisorSourcePrefix = "advisor:";

Result<fs::path> knowledge_folder(const AppState& state) {
  auto workspace = workspace_root(state);
  if (!workspace) return fail(workspace.error());
  return *workspace / "knowledge";
}

// True once the program began to exit: a build then ends before its next file and never
// starts to write, so it is over before the program's static objects are torn down.
bool stopping() { return runtime::process_stop_flag().stop_requested(); }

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
  const shell::AppHandle& app;
  AppState& state;
  bool cache_policy;
  document_blocks::VisualSeen visual_seen;
  std::vector<DocumentBlockRecord> blocks;
  std::vector<CanonicalDocumentRow> documents;
  std::vector<CitationAnchorRecord> anchors;
  std::vector<IndexedFileProblem> failed_files;
  std::vector<IndexedFileProblem> truncated_files;

  Result<void> build(const std::string& source_id, const std::string& source_name, const fs::path& path,
                     const std::string& updated_at) {
    if (stopping()) return fail(std::string(document_blocks::kStoppedAtExit));
    auto built = document_blocks::build_blocks_for_source_with_cache_policy_and_visual_seen(
        state, source_id, source_name, path, updated_at, cache_policy, visual_seen);
    if (!built) return fail(built.error());
    emit_visual_index_progress(app, built->documents);
    auto source_anchors = citation_anchors::build_anchors_for_blocks(built->blocks);
    anchors.insert(anchors.end(), std::make_move_iterator(source_anchors.begin()),
                   std::make_move_iterator(source_anchors.end()));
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

void emit_catalog_updated(const shell::AppHandle& app) {
  shell::emit_best_effort(app, "knowledge:catalog-updated", Json(now_iso()));
}

void emit_catalog_changed(const shell::AppHandle& app) {
  emit_catalog_updated(app);
  shell::emit_best_effort(app, "knowledge:changed", Json{{"at", now_iso()}});
}

// Deletes the source's block rows and inserts the new ones in one transaction; the
// full-text rows are refilled from the table afterwards by the caller.
Result<void> replace_source_block_rows(const AppState& state, const std::string& source_id,
                                       const std::vector<DocumentBlockRecord>& blocks) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_deferred_transaction(**db, [&]() -> Result<void> {
    SQLite::Statement remove(**db, "DELETE FROM knowledge_document_blocks WHERE source_id = ?1");
    remove.bind(1, source_id);
    remove.exec();
    document_blocks::insert_block_rows(**db, blocks, false);
    return {};
  });
}

}  // namespace

Result<void> refresh_catalog_summaries(const shell::AppHandle& app, AppState& state) {
  auto knowledge = knowledge_folder(state);
  if (!knowledge) return fail(knowledge.error());
  CatalogRun run;
  for (auto& note : workspace_loaders::load_knowledge_notes_from_fs(*knowledge)) {
    if (auto added = run.add(summarize_note(std::move(note)), build_rows_for_note); !added) return added;
  }
  for (auto& video : load_youtube_videos_from_fs(*knowledge)) {
    if (auto added = run.add(summarize_video(std::move(video)), build_rows_for_video); !added) return added;
  }
  for (auto& source : load_document_sources_from_fs(*knowledge)) {
    if (auto added = run.add(summarize_document_source(std::move(source)), build_rows_for_doc_source); !added) {
      return added;
    }
  }
  finalize_item_hash(run.items, run.rows);
  if (auto replaced = catalog::replace_catalog(state, run.items, run.rows); !replaced) return replaced;
  if (auto marked = mark_indexed_now(state); !marked) return marked;
  emit_catalog_updated(app);
  return {};
}

Result<void> rebuild_catalog_with_cache_policy(const shell::AppHandle& app, AppState& state, bool cache_policy) {
  auto knowledge = knowledge_folder(state);
  if (!knowledge) return fail(knowledge.error());
  CatalogRun catalog_run;
  BlockRun block_run{app, state, cache_policy, {}, {}, {}, {}, {}, {}};

  for (auto& note : workspace_loaders::load_knowledge_notes_from_fs(*knowledge)) {
    auto added = add_with_visual_blocks(catalog_run, block_run, note_visual_paths(note), summarize_note(std::move(note)),
                                        build_rows_for_note);
    if (!added) return added;
  }
  for (auto& video : load_youtube_videos_from_fs(*knowledge)) {
    auto added = add_with_visual_blocks(catalog_run, block_run, video_visual_paths(video),
                                        summarize_video(std::move(video)), build_rows_for_video);
    if (!added) return added;
  }
  for (auto& source : load_document_sources_from_fs(*knowledge)) {
    if (metadata_readable(source.root_path)) {
      auto built = block_run.build(source.id, source.name, source.root_path, source.updated_at);
      if (!built) return built;
    }
    if (auto added = catalog_run.add(summarize_document_source(std::move(source)), build_rows_for_doc_source);
        !added) {
      return added;
    }
  }

  auto advisors = persistence::with_store(state, [](const AppStore& store) { return store.advisors; });
  if (!advisors) return fail(advisors.error());
  for (const auto& advisor : *advisors) {
    auto folder = advisor_knowledge_dir(state, advisor.id);
    if (!folder) return fail(folder.error());
    if (!metadata_readable(*folder)) continue;
    auto built = block_run.build(kAdvisorSourcePrefix + advisor.id, advisor.name, *folder, now_iso());
    if (!built) return built;
  }

  if (stopping()) return fail(std::string(document_blocks::kStoppedAtExit));
  finalize_item_hash(catalog_run.items, catalog_run.rows);
  if (auto done = catalog::replace_catalog(state, catalog_run.items, catalog_run.rows); !done) return done;
  if (auto done = canonical_store::replace_documents(state, block_run.documents); !done) return done;
  if (auto done = document_blocks::replace_blocks(state, block_run.blocks); !done) return done;
  if (auto done = citation_anchors::replace_anchors(state, block_run.anchors); !done) return done;
  // The files this build left out or cut short replace those of the previous build.
  auto noted = state.knowledge_index_state->with(
      [&](KnowledgeIndexRuntimeState& runtime) {
        runtime.failed_files = std::move(block_run.failed_files);
        runtime.truncated_files = std::move(block_run.truncated_files);
      },
      kKnowledgeIndexStatePoisoned);
  if (!noted) return noted;
  if (auto done = mark_indexed_now(state); !done) return done;
  emit_catalog_changed(app);
  return {};
}

Result<SourceContext> source_context_for_canonical_row(AppState& state, const CanonicalDocumentRow& row) {
  const std::string_view prefix = kAdvisorSourcePrefix;
  if (row.source_id.size() >= prefix.size() && row.source_id.starts_with(prefix)) {
    const std::string advisor_id = row.source_id.substr(prefix.size());
    auto name = persistence::with_store(state, [&](const AppStore& store) {
      for (const auto& advisor : store.advisors) {
        if (advisor.id == advisor_id) return advisor.name;
      }
      return row.source_id;
    });
    if (!name) return fail(name.error());
    auto folder = advisor_knowledge_dir(state, advisor_id);
    if (!folder) return fail(folder.error());
    return SourceContext{std::move(*name), std::move(*folder)};
  }
  auto source = persistence::with_store(state, [&](const AppStore& store) {
    std::optional<DocumentKnowledgeSourceRecord> found;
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

Result<void> rebuild_blocks_from_canonical(const shell::AppHandle& app, AppState& state,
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
  const auto anchors = citation_anchors::build_anchors_for_blocks(blocks);

  if (source_id) {
    if (auto done = replace_source_block_rows(state, *source_id, blocks); !done) return done;
    // Refilling the full-text rows from the table also rebuilds the engine index.
    if (auto done = document_blocks::rebuild_fts_index(state); !done) return done;
    if (auto done = citation_anchors::replace_anchors_for_source(state, *source_id, anchors); !done) return done;
  } else {
    if (auto done = document_blocks::replace_blocks(state, blocks); !done) return done;
    if (auto done = citation_anchors::replace_anchors(state, anchors); !done) return done;
  }
  if (auto done = mark_indexed_now(state); !done) return done;
  emit_catalog_changed(app);
  return {};
}

}  // namespace vantor::knowledge_index::indexer
