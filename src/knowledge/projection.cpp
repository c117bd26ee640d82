#include "knowledge/projection.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "knowledge/entry_identity.h"
#include "knowledge_index/indexer.h"
#include "knowledge_index/jobs.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/schema.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/workspace.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

void emit_changed(const state::AppHandle& app) { state::emit_best_effort(app, "knowledge:changed", Json{{"at", now_iso()}}); }

// The path with links resolved as far as it exists; the path itself when even that fails.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}


}  // namespace

bool is_strictly_below(const fs::path& root, const fs::path& path) {
  auto root_part = root.begin();
  auto part = path.begin();
  for (; root_part != root.end(); ++root_part, ++part) {
    if (root_part->empty()) continue;
    if (part == path.end() || *part != *root_part) return false;
  }
  for (; part != path.end(); ++part) {
    if (!part->empty() && *part != "." && *part != "..") return true;
  }
  return false;
}

Result<void> refresh_knowledge_projection(AppState& state) {
  auto workspace = persistence::with_store(state, [](const store::AppStore& store) {
    return std::pair<Json, std::string>(store.settings, store.active_space_id);
  });
  if (!workspace) return fail(workspace.error());
  auto folder = workspace::workspace_root_from_snapshot(workspace->first, workspace->second);
  if (!folder) return fail(folder.error());
  workspace::loaders::KnowledgeHydrationSnapshot snapshot = workspace::loaders::load_knowledge_hydration_snapshot(*folder);
  auto applied = persistence::with_store_mut(state, [&](store::AppStore& store) {
    workspace::loaders::apply_knowledge_hydration_snapshot(state.store, store, std::move(snapshot));
  });
  if (!applied) return fail(applied.error());
  return {};
}

Result<void> refresh_knowledge_projection_and_emit(const state::AppHandle* app, AppState& state,
                                                   std::optional<KnowledgeEvent> extra) {
  if (auto refreshed = refresh_knowledge_projection(state); !refreshed) return refreshed;
  if (!app) return {};
  Result<void> catalog;
  {
    // The caller waits for this: when a build holds the catalog, the refresh follows it
    // in the background instead.
    knowledge_index::PromptCatalogWaits prompt;
    catalog = knowledge_index::indexer::refresh_catalog_summaries(*app, state);
  }
  if (!catalog) {
    std::cerr << "[Vantor knowledge index] knowledge mutation catalog refresh failed: "
              << catalog.error() << std::endl;
    knowledge_index::jobs::refresh_catalog_async(*app, state, "knowledge-mutation-catalog-retry");
  }
  emit_changed(*app);
  if (extra) state::emit_best_effort(*app, extra->name, extra->payload);
  return {};
}

Result<void> refresh_note_projection_and_emit(const state::AppHandle* app, AppState& state, const fs::path& note_folder,
                                              std::optional<KnowledgeEvent> extra) {
  auto workspace = persistence::with_store(state, [](const store::AppStore& store) {
    return std::pair<Json, std::string>(store.settings, store.active_space_id);
  });
  if (!workspace) return fail(workspace.error());
  auto folder = workspace::workspace_root_from_snapshot(workspace->first, workspace->second);
  if (!folder) return fail(folder.error());
  workspace::loaders::KnowledgeNoteSnapshot snapshot = workspace::loaders::load_knowledge_note_snapshot(*folder, note_folder);
  std::optional<store::KnowledgeNoteRecord> note = snapshot.note;
  auto applied = persistence::with_store_mut(state, [&](store::AppStore& store) {
    workspace::loaders::apply_knowledge_note_snapshot(state.store, store, std::move(snapshot));
  });
  if (!applied) return fail(applied.error());
  if (!app) return {};
  Result<void> catalog;
  {
    // As with the other knowledge changes, the caller waits for this: while a build holds
    // the catalog, the note's row is left to the whole refresh below, which follows it.
    knowledge_index::PromptCatalogWaits prompt;
    catalog = note ? knowledge_index::indexer::refresh_catalog_summary_of_note(*app, state, std::move(*note))
                   : knowledge_index::indexer::refresh_catalog_summaries(*app, state);
  }
  if (!catalog) {
    std::cerr << "[Vantor knowledge index] knowledge mutation catalog refresh failed: " << catalog.error()
              << std::endl;
    knowledge_index::jobs::refresh_catalog_async(*app, state, "knowledge-mutation-catalog-retry");
  }
  emit_changed(*app);
  if (extra) state::emit_best_effort(*app, extra->name, extra->payload);
  return {};
}

Result<void> remove_dir_if_exists(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder, error);
  if (error || !fs::exists(status)) return {};
  if (fs::is_symlink(status)) {
    // A link is removed itself; what it points to is not this folder's content.
    fs::remove(folder, error);
    if (error) return fail(error.message());
    return {};
  }
  if (!fs::is_directory(status)) return fail(std::make_error_code(std::errc::not_a_directory).message());
  fs::remove_all(folder, error);
  if (error) return fail(error.message());
  return {};
}

Result<void> remove_index_rows_then_files(const state::AppHandle& app, AppState& state, const std::string& source_id,
                                          const std::string& reason, const std::function<Result<void>()>& remove_files,
                                          KnowledgeEvent removed) {
  Result<void> done = knowledge_index::delete_source_artifacts_and_emit(app, state, source_id, reason);
  if (done) done = remove_files();
  if (!done) {
    // Some rows may be gone already: the entry is listed again from its files at once,
    // and its blocks are built again in the background once the index takes writes.
    (void)refresh_knowledge_projection_and_emit(&app, state);
    knowledge_index::jobs::schedule_rebuild(app, state, "refused-delete");
    return done;
  }
  return refresh_knowledge_projection_and_emit(&app, state, std::move(removed));
}

bool is_inside_note_entry_roots(const fs::path& knowledge_folder, const fs::path& folder) {
  const fs::path target = resolved(folder);
  for (std::string_view root : kNoteEntryRoots) {
    if (is_strictly_below(resolved(knowledge_folder / root), target)) return true;
  }
  return false;
}

Result<Json> delete_note(const state::AppHandle& app, AppState& state, std::string_view note_id) {
  (void)workspace::loaders::ensure_store_hydrated_for_knowledge(state);
  auto found = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::KnowledgeNoteRecord> {
    for (const store::KnowledgeNoteRecord& note : store.knowledge_notes) {
      if (note.id == note_id) return note;
    }
    return std::nullopt;
  });
  if (!found) return fail(found.error());
  const std::string id(note_id);

  std::optional<fs::path> folder;
  if (*found && (*found)->folder_path) {
    // A recorded folder is removed only when it lies inside the note entry roots: the
    // record may come from an old or edited file and name any folder on the disk.
    auto knowledge = workspace::knowledge_root(state);
    if (!knowledge) return fail(knowledge.error());
    const fs::path recorded = *(*found)->folder_path;
    if (is_inside_note_entry_roots(*knowledge, recorded)) folder = recorded;
  }
  if (folder) {
    if (auto removed = remove_index_rows_then_files(
            app, state, id, "note-delete", [&] { return remove_dir_if_exists(*folder); },
            KnowledgeEvent{"knowledge:note-updated", Json{{"noteId", id}}});
        !removed) {
      return fail(removed.error());
    }
    return Json{{"success", true}};
  }

  auto removed = persistence::with_store_mut(state, [&](store::AppStore& store) {
    return workspace::loaders::remove_knowledge_note(state.store, store, id);
  });
  if (!removed) return fail(removed.error());
  if (*removed == 0) return Json{{"error", "笔记不存在"}, {"success", false}};
  if (auto artifacts = knowledge_index::delete_source_artifacts_and_emit(app, state, id, "note-delete-legacy");
      !artifacts) {
    return fail(artifacts.error());
  }
  emit_changed(app);
  state::emit_best_effort(app, "knowledge:note-updated", Json{{"noteId", id}});
  return Json{{"legacyFallback", true}, {"success", true}};
}

}  // namespace vantor::knowledge
