#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::workspace::loaders {

// Store collections that also live in workspace files are filled from those files when
// the store's copy is empty. Each ensure operation tests, reads the files without the
// store lock, then replaces the collections whole under it (only if they are still
// empty: records another writer added meanwhile are kept) and finishes like every
// store change (retention, clean-up, a scheduled save). Fails with "状态锁已损坏" or the
// workspace folder's error.

struct KnowledgeHydrationSnapshot {
  std::vector<KnowledgeNoteRecord> knowledge_notes;
  std::vector<KnowledgeAuthorRecord> knowledge_authors;
  std::vector<YoutubeVideoRecord> youtube_videos;
  std::vector<DocumentKnowledgeSourceRecord> document_sources;
};

struct WorkspaceHydrationSnapshot {
  std::vector<SubjectCategory> categories;
  std::vector<SubjectRecord> subjects;
  std::vector<AdvisorRecord> advisors;
  std::vector<ChatRoomRecord> chat_rooms;
  std::vector<ChatRoomMessageRecord> chatroom_messages;
  std::vector<UserMemoryRecord> memories;
  std::vector<MemoryHistoryRecord> memory_history;
  std::vector<MediaAssetRecord> media_assets;
  std::vector<CoverAssetRecord> cover_assets;
  KnowledgeHydrationSnapshot knowledge;
  // Nothing when the workspace has no readable runner file.
  std::optional<runtime::types::KestrixStateRecord> kestrix_state;
  std::vector<WorkItemRecord> work_items;
};

Result<void> ensure_store_hydrated_for_work(AppState& state);
Result<void> ensure_store_hydrated_for_cover(AppState& state);
// The first call in the life of the program folds the media catalogue (with its journal)
// into the store whatever the store lists, since the catalogue is written at once and
// the store file only on a schedule: a record the store lacks is added, a later edit of
// one it holds replaces it. Later calls fill an empty list only, like the others.
Result<void> ensure_store_hydrated_for_media(AppState& state);
Result<void> ensure_store_hydrated_for_kestrix(AppState& state);
Result<void> ensure_store_hydrated_for_advisors(AppState& state);
Result<void> ensure_store_hydrated_for_subjects(AppState& state);
Result<void> ensure_store_hydrated_for_knowledge(AppState& state);

// The folder the subjects and categories are read from: "assets" when its catalog
// exists, else "subjects" when its catalog exists, else "assets".
std::filesystem::path subjects_folder(const std::filesystem::path& workspace);

KnowledgeHydrationSnapshot load_knowledge_hydration_snapshot(const std::filesystem::path& workspace);
WorkspaceHydrationSnapshot load_workspace_hydration_snapshot(const std::filesystem::path& workspace);
void apply_knowledge_hydration_snapshot(AppStore& store, KnowledgeHydrationSnapshot snapshot);
// Replaces every collection, synchronising the Kestrix job definitions after the state.
void apply_workspace_hydration_snapshot(AppStore& store, WorkspaceHydrationSnapshot snapshot);

// Fills every collection of a store value nobody else holds (no lock, no save).
Result<void> hydrate_store_from_workspace_files(AppStore& store);


}  // namespace vantor::workspace::loaders
