#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

// The knowledge lists are replaced whole by every read of the knowledge folder (the
// refresh after each change, the fills, a workspace switch), and those reads run side by
// side without the store lock: one that began before another call's change and is applied
// after that call's own refresh would take the change out of the store again. So each
// read takes a turn of one clock when it begins (`read_at`). Applied to the program's
// store, a read's lists replace the store's only when no read that began later has been
// applied already, and the notes written one by one since it began stay as the store has
// them. A snapshot for a store nobody else holds is applied as it is.
struct KnowledgeHydrationSnapshot {
  std::uint64_t read_at = 0;
  std::vector<store::KnowledgeNoteRecord> knowledge_notes;
  std::vector<store::KnowledgeAuthorRecord> knowledge_authors;
  std::vector<store::YoutubeVideoRecord> youtube_videos;
  std::vector<store::DocumentKnowledgeSourceRecord> document_sources;
};

struct WorkspaceHydrationSnapshot {
  std::vector<store::SubjectCategory> categories;
  std::vector<store::SubjectRecord> subjects;
  std::vector<store::AdvisorRecord> advisors;
  std::vector<store::ChatRoomRecord> chat_rooms;
  std::vector<store::ChatRoomMessageRecord> chatroom_messages;
  std::vector<store::UserMemoryRecord> memories;
  std::vector<store::MemoryHistoryRecord> memory_history;
  std::vector<store::MediaAssetRecord> media_assets;
  std::vector<store::CoverAssetRecord> cover_assets;
  KnowledgeHydrationSnapshot knowledge;
  // Nothing when the workspace has no readable runner file.
  std::optional<runtime_records::KestrixStateRecord> kestrix_state;
  std::vector<store::WorkItemRecord> work_items;
};

Result<void> ensure_store_hydrated_for_work(AppState& state);
Result<void> ensure_store_hydrated_for_cover(AppState& state);
// The first call in the life of the program folds the media catalogue (with its journal)
// into the store whatever the store lists, since the catalogue is written at once and
// the store file only on a schedule: a record the store lacks is added, a later edit of
// one it holds replaces it; then the images the media jobs recorded that the catalogue
// lost, as the installed reader names them, are added when the store lacks them. Later
// calls fill an empty list only, like the others.
Result<void> ensure_store_hydrated_for_media(AppState& state);

// Reads, from the media job database above this layer, the generated images the
// catalogue in `media_folder` may have lost (the reader decides which may come back).
using LostJobImagesReader = std::vector<store::MediaAssetRecord> (*)(const AppState& state,
                                                              const std::filesystem::path& media_folder);
void set_lost_job_images_reader(LostJobImagesReader reader);
// A store without scheduled or long-cycle tasks and work items takes the runner's state
// and work items from the workspace, and every other collection it holds nothing of.
Result<void> ensure_store_hydrated_for_kestrix(AppState& state);
Result<void> ensure_store_hydrated_for_advisors(AppState& state);
Result<void> ensure_store_hydrated_for_subjects(AppState& state);
Result<void> ensure_store_hydrated_for_knowledge(AppState& state);

// The folder the subjects and categories are read from: "assets" when its catalog
// exists, else "subjects" when its catalog exists, else "assets".
std::filesystem::path subjects_folder(const std::filesystem::path& workspace);

KnowledgeHydrationSnapshot load_knowledge_hydration_snapshot(const std::filesystem::path& workspace);
WorkspaceHydrationSnapshot load_workspace_hydration_snapshot(const std::filesystem::path& workspace);
void apply_knowledge_hydration_snapshot(store::AppStore& store, KnowledgeHydrationSnapshot snapshot);
// The same for `store`, the value `owner` guards, under its lock: in turn, as said above.
void apply_knowledge_hydration_snapshot(const SharedStore& owner, store::AppStore& store, KnowledgeHydrationSnapshot snapshot);
// Replaces every collection, synchronising the Kestrix job definitions after the state.
void apply_workspace_hydration_snapshot(store::AppStore& store, WorkspaceHydrationSnapshot snapshot);
// The same for the value `owner` guards: the knowledge lists in turn.
void apply_workspace_hydration_snapshot(const SharedStore& owner, store::AppStore& store, WorkspaceHydrationSnapshot snapshot);

// What the refresh after a change to one note reads: that note (nothing when its folder
// holds none any more) and the other knowledge lists whole, the notes left out.
struct KnowledgeNoteSnapshot {
  std::uint64_t read_at = 0;
  std::string note_id;
  std::optional<store::KnowledgeNoteRecord> note;
  std::vector<store::KnowledgeAuthorRecord> knowledge_authors;
  std::vector<store::YoutubeVideoRecord> youtube_videos;
  std::vector<store::DocumentKnowledgeSourceRecord> document_sources;
};
// Reads the note of `note_folder` and the lists of the workspace's knowledge folder.
KnowledgeNoteSnapshot load_knowledge_note_snapshot(const std::filesystem::path& workspace,
                                                   const std::filesystem::path& note_folder);
// Puts the note in its place in the store's notes (or takes it out), unless a read that
// began later already holds it, and replaces the other lists in turn.
void apply_knowledge_note_snapshot(const SharedStore& owner, store::AppStore& store, KnowledgeNoteSnapshot snapshot);
// Takes the note out of the store's notes, and out of every read applied later that
// began before (answers how many records went).
std::size_t remove_knowledge_note(const SharedStore& owner, store::AppStore& store, const std::string& note_id);

// Fills every collection of a store value nobody else holds (no lock, no save).
Result<void> hydrate_store_from_workspace_files(store::AppStore& store);


}  // namespace vantor::workspace::loaders
