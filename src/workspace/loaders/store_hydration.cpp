#include "workspace/loaders/store_hydration.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/write_turns.h"
#include "job_definitions/definition_sync.h"
#include "persistence/store_access.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/loaders/chat_rooms.h"
#include "workspace/loaders/knowledge_loaders.h"
#include "workspace/loaders/knowledge_notes.h"
#include "workspace/loaders/media_catalogs.h"
#include "workspace/loaders/memory.h"
#include "workspace/loaders/subject_files.h"
#include "workspace/loaders/work_items.h"
#include "workspace/workspace.h"

namespace vantor::workspace::loaders {

namespace fs = std::filesystem;

namespace {

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Test, read without the lock, replace under it: the shared shape of every ensure
// operation. `needs` decides on the store; `read` loads from the workspace folder;
// `replace` puts the loaded value into the store.
template <class Needs, class Read, class Replace>
Result<void> ensure_hydrated(AppState& state, Needs needs, Read read, Replace replace) {
  auto workspace = persistence::with_store(state, [&](const store::AppStore& store) -> Result<std::optional<fs::path>> {
    if (!needs(store)) return std::optional<fs::path>();
    auto folder = workspace_root_from_snapshot(store.settings, store.active_space_id);
    if (!folder) return fail(folder.error());
    return std::optional<fs::path>(std::move(*folder));
  });
  if (!workspace) return fail(workspace.error());
  if (!*workspace) return {};
  auto loaded = read(**workspace);
  auto applied = persistence::with_store_mut(state, [&](store::AppStore& store) {
    // Someone filled the collections while the files were read: theirs stay.
    if (needs(store)) replace(store, std::move(loaded));
  });
  if (!applied) return fail(applied.error());
  return {};
}

// Whether the media catalogue is still to be folded into this store, once in the life of
// the program. The stores are told apart by owner, never by address: a store made after
// another one was freed may sit at the same address.
class MediaFoldTurns {
 public:
  bool due(const SharedStore& store) {
    std::lock_guard guard(mutex_);
    return folded_.count(store) == 0;
  }
  void done(const SharedStore& store) {
    std::lock_guard guard(mutex_);
    std::erase_if(folded_, [](const std::weak_ptr<Guarded<store::AppStore>>& held) { return held.expired(); });
    folded_.insert(store);
  }

 private:
  std::mutex mutex_;
  std::set<std::weak_ptr<Guarded<store::AppStore>>, std::owner_less<>> folded_;
};

MediaFoldTurns& media_fold_turns() {
  static auto* turns = new MediaFoldTurns();
  return *turns;
}

std::atomic<LostJobImagesReader>& lost_job_images_reader() {
  static std::atomic<LostJobImagesReader> reader{nullptr};
  return reader;
}

// The images only the job database names, after the catalogue's: each the store does
// not hold yet comes once, and none replaces a record the store or catalogue has.
void fold_lost_job_images(std::vector<store::MediaAssetRecord>& store_assets, std::vector<store::MediaAssetRecord> images) {
  std::set<std::string> held;
  for (const store::MediaAssetRecord& record : store_assets) held.insert(record.id);
  for (store::MediaAssetRecord& image : images) {
    if (held.insert(image.id).second) store_assets.push_back(std::move(image));
  }
}

// Per store, the turns of the knowledge folder's reads (the header says why), and the
// workspace folder its knowledge lists were last filled from. A library without, say, any
// saved video keeps one list empty for good, and every list call then read every note
// folder again and swapped the store's notes for the same ones: a 5,000-note library spent
// half a second and hundreds of megabytes per page. Once filled from a folder, the lists
// follow that folder through the program's own writes and the knowledge refresh, so they
// are read again only when the store or its folder changes. The stores are told apart by
// owner, never by address.
class KnowledgeTurns {
 public:
  std::uint64_t next() { return clock_.fetch_add(1) + 1; }

  bool filled_from(const SharedStore& store, const fs::path& folder) {
    std::lock_guard guard(mutex_);
    auto found = turns_.find(store);
    return found != turns_.end() && found->second.filled_from && *found->second.filled_from == folder;
  }
  void filled(const SharedStore& store, fs::path folder) {
    std::lock_guard guard(mutex_);
    of(store).filled_from = std::move(folder);
  }

  // Whether lists read at `read_at` are the newest applied; they then are. Called under
  // the store's lock, as every check that follows.
  bool lists_in_turn(const SharedStore& store, std::uint64_t read_at) {
    std::lock_guard guard(mutex_);
    std::set<std::string> none;
    return of(store).lists.whole(read_at, none);
  }

  // The notes read whole at `read_at` into `store`'s notes, when no later whole read was
  // applied: the notes written on their own since then keep the store's version (or stay
  // gone).
  void replace_notes(const SharedStore& store, std::uint64_t read_at, std::vector<store::KnowledgeNoteRecord>& held,
                     std::vector<store::KnowledgeNoteRecord> read) {
    std::lock_guard guard(mutex_);
    std::set<std::string> written_since;
    if (!of(store).notes.whole(read_at, written_since)) return;
    if (!written_since.empty()) {
      std::erase_if(read, [&](const store::KnowledgeNoteRecord& note) { return written_since.contains(note.id); });
      for (store::KnowledgeNoteRecord& note : held) {
        if (written_since.contains(note.id)) insert_by_creation(read, std::move(note));
      }
    }
    held = std::move(read);
  }

  // Whether the note read at `read_at` is newer than the store's; the store's then is it.
  bool note_in_turn(const SharedStore& store, const std::string& note_id, std::uint64_t read_at) {
    std::lock_guard guard(mutex_);
    return of(store).notes.item(note_id, read_at);
  }

  // Newest notes first, as the loader lists them.
  static void insert_by_creation(std::vector<store::KnowledgeNoteRecord>& notes, store::KnowledgeNoteRecord note) {
    auto at = std::ranges::find_if(notes, [&](const store::KnowledgeNoteRecord& held) { return held.created_at < note.created_at; });
    notes.insert(at, std::move(note));
  }

 private:
  struct Turn {
    std::optional<fs::path> filled_from;
    WriteTurns notes;
    WriteTurns lists;  // the authors, videos and document sources, always whole
  };

  Turn& of(const SharedStore& store) {
    auto found = turns_.find(store);
    if (found != turns_.end()) return found->second;
    std::erase_if(turns_, [](const auto& entry) { return entry.first.expired(); });
    return turns_[store];
  }

  std::atomic<std::uint64_t> clock_{0};
  std::mutex mutex_;
  std::map<std::weak_ptr<Guarded<store::AppStore>>, Turn, std::owner_less<>> turns_;
};

KnowledgeTurns& knowledge_turns() {
  static auto* turns = new KnowledgeTurns();
  return *turns;
}

// The catalogue's records into the store's list: one the store lacks comes after the
// others, one the catalogue holds in a later edit replaces the store's; the store's own
// records stay otherwise. The store file is saved on a schedule and the catalogue (with
// its journal) at once, so after a crash the catalogue may name assets the store lost.
void fold_media_catalog(std::vector<store::MediaAssetRecord>& store_assets, std::vector<store::MediaAssetRecord> catalog) {
  std::unordered_map<std::string, std::size_t> at;
  for (std::size_t index = 0; index < store_assets.size(); ++index) at.try_emplace(store_assets[index].id, index);
  for (store::MediaAssetRecord& record : catalog) {
    const auto found = at.find(record.id);
    if (found == at.end()) {
      at.emplace(record.id, store_assets.size());
      store_assets.push_back(std::move(record));
    } else if (record.updated_at > store_assets[found->second].updated_at) {
      store_assets[found->second] = std::move(record);
    }
  }
}

// The three lists every read of the knowledge folder takes whole besides the notes.
template <class Lists>
void read_knowledge_lists(const fs::path& knowledge, Lists& lists) {
  lists.knowledge_authors = load_knowledge_authors_from_fs(knowledge);
  lists.youtube_videos = load_youtube_videos_from_fs(knowledge);
  lists.document_sources = load_document_sources_from_fs(knowledge);
}

template <class Lists>
void put_knowledge_lists(store::AppStore& store, Lists& lists) {
  store.knowledge_authors = std::move(lists.knowledge_authors);
  store.youtube_videos = std::move(lists.youtube_videos);
  store.document_sources = std::move(lists.document_sources);
}

}  // namespace

fs::path subjects_folder(const fs::path& workspace) {
  if (path_exists(workspace / "assets" / "catalog.json")) return workspace / "assets";
  if (path_exists(workspace / "subjects" / "catalog.json")) return workspace / "subjects";
  return workspace / "assets";
}

KnowledgeHydrationSnapshot load_knowledge_hydration_snapshot(const fs::path& workspace) {
  const fs::path knowledge = workspace / "knowledge";
  KnowledgeHydrationSnapshot snapshot;
  snapshot.read_at = knowledge_turns().next();
  snapshot.knowledge_notes = workspace::loaders::load_knowledge_notes_from_fs(knowledge);
  read_knowledge_lists(knowledge, snapshot);
  return snapshot;
}

WorkspaceHydrationSnapshot load_workspace_hydration_snapshot(const fs::path& workspace) {
  WorkspaceHydrationSnapshot snapshot;
  const fs::path subjects = subjects_folder(workspace);
  snapshot.categories = load_subject_categories_from_fs(subjects);
  snapshot.subjects = load_subjects_from_fs(subjects);
  snapshot.advisors = load_advisors_from_fs(workspace / "advisors");
  snapshot.chat_rooms = workspace::loaders::load_chat_rooms_from_fs(workspace / "chatrooms");
  snapshot.chatroom_messages = workspace::loaders::load_chatroom_messages_from_fs(workspace / "chatrooms");
  snapshot.memories = workspace::loaders::load_memories_from_fs(workspace / "memory");
  snapshot.memory_history = workspace::loaders::load_memory_history_from_fs(workspace / "memory");
  snapshot.media_assets = load_media_assets_from_fs(workspace / "media");
  snapshot.cover_assets = load_cover_assets_from_fs(workspace / "cover");
  snapshot.knowledge = load_knowledge_hydration_snapshot(workspace);
  snapshot.kestrix_state = load_kestrix_state_file(workspace / "kestrix");
  snapshot.work_items = load_work_items_from_fs(workspace / "kestrix");
  return snapshot;
}

void apply_knowledge_hydration_snapshot(store::AppStore& store, KnowledgeHydrationSnapshot snapshot) {
  store.knowledge_notes = std::move(snapshot.knowledge_notes);
  put_knowledge_lists(store, snapshot);
}

void apply_knowledge_hydration_snapshot(const SharedStore& owner, store::AppStore& store, KnowledgeHydrationSnapshot snapshot) {
  KnowledgeTurns& turns = knowledge_turns();
  turns.replace_notes(owner, snapshot.read_at, store.knowledge_notes, std::move(snapshot.knowledge_notes));
  if (turns.lists_in_turn(owner, snapshot.read_at)) put_knowledge_lists(store, snapshot);
}

KnowledgeNoteSnapshot load_knowledge_note_snapshot(const fs::path& workspace, const fs::path& note_folder) {
  const fs::path knowledge = workspace / "knowledge";
  KnowledgeNoteSnapshot snapshot;
  snapshot.read_at = knowledge_turns().next();
  snapshot.note = load_knowledge_note_folder(note_folder);
  snapshot.note_id = snapshot.note ? snapshot.note->id : note_folder.filename().string();
  read_knowledge_lists(knowledge, snapshot);
  return snapshot;
}

void apply_knowledge_note_snapshot(const SharedStore& owner, store::AppStore& store, KnowledgeNoteSnapshot snapshot) {
  KnowledgeTurns& turns = knowledge_turns();
  if (turns.note_in_turn(owner, snapshot.note_id, snapshot.read_at)) {
    std::erase_if(store.knowledge_notes, [&](const store::KnowledgeNoteRecord& held) { return held.id == snapshot.note_id; });
    if (snapshot.note) KnowledgeTurns::insert_by_creation(store.knowledge_notes, std::move(*snapshot.note));
  }
  if (turns.lists_in_turn(owner, snapshot.read_at)) put_knowledge_lists(store, snapshot);
}

std::size_t remove_knowledge_note(const SharedStore& owner, store::AppStore& store, const std::string& note_id) {
  KnowledgeTurns& turns = knowledge_turns();
  (void)turns.note_in_turn(owner, note_id, turns.next());
  return std::erase_if(store.knowledge_notes, [&](const store::KnowledgeNoteRecord& note) { return note.id == note_id; });
}

namespace {

// The runner's state (or its default) and the work items as read; the job definitions
// follow the state.
void put_runner_state(store::AppStore& store, WorkspaceHydrationSnapshot& snapshot) {
  store.kestrix_state = std::move(snapshot.kestrix_state).value_or(runtime_records::KestrixStateRecord{});
  job_definitions::sync_kestrix_job_definitions(store);
  store.work_items = std::move(snapshot.work_items);
}

}  // namespace

// The collections other than the knowledge lists, which `apply_knowledge` puts in.
template <class ApplyKnowledge>
void apply_workspace_collections(store::AppStore& store, WorkspaceHydrationSnapshot snapshot, ApplyKnowledge apply_knowledge) {
  store.categories = std::move(snapshot.categories);
  store.subjects = std::move(snapshot.subjects);
  store.advisors = std::move(snapshot.advisors);
  store.chat_rooms = std::move(snapshot.chat_rooms);
  store.chatroom_messages = std::move(snapshot.chatroom_messages);
  store.memories = std::move(snapshot.memories);
  store.memory_history = std::move(snapshot.memory_history);
  store::note_memory_lists_changed(store);
  store.media_assets = std::move(snapshot.media_assets);
  store.cover_assets = std::move(snapshot.cover_assets);
  apply_knowledge(std::move(snapshot.knowledge));
  put_runner_state(store, snapshot);
}

void apply_workspace_hydration_snapshot(store::AppStore& store, WorkspaceHydrationSnapshot snapshot) {
  apply_workspace_collections(store, std::move(snapshot), [&](KnowledgeHydrationSnapshot knowledge) {
    apply_knowledge_hydration_snapshot(store, std::move(knowledge));
  });
}

void apply_workspace_hydration_snapshot(const SharedStore& owner, store::AppStore& store, WorkspaceHydrationSnapshot snapshot) {
  apply_workspace_collections(store, std::move(snapshot), [&](KnowledgeHydrationSnapshot knowledge) {
    apply_knowledge_hydration_snapshot(owner, store, std::move(knowledge));
  });
}

namespace {

// What the runner's status fills a store without tasks with. Only the collections the
// store holds nothing of are filled (with their companions: subjects with categories,
// chat rooms with their messages, memories with their history); the knowledge lists in
// turn; the runner's state and the work items as read. The store is where a memory, say,
// goes first, its workspace files follow it, and the read takes a while in a large
// library: replacing a collection that holds records took out those added meanwhile, and
// the files were then written again without them.
void fill_empty_workspace_collections(const SharedStore& owner, store::AppStore& store, WorkspaceHydrationSnapshot snapshot) {
  if (store.categories.empty() && store.subjects.empty()) {
    store.categories = std::move(snapshot.categories);
    store.subjects = std::move(snapshot.subjects);
  }
  if (store.advisors.empty()) store.advisors = std::move(snapshot.advisors);
  if (store.chat_rooms.empty() && store.chatroom_messages.empty()) {
    store.chat_rooms = std::move(snapshot.chat_rooms);
    store.chatroom_messages = std::move(snapshot.chatroom_messages);
  }
  if (store.memories.empty() && store.memory_history.empty()) {
    store.memories = std::move(snapshot.memories);
    store.memory_history = std::move(snapshot.memory_history);
    store::note_memory_lists_changed(store);
  }
  if (store.media_assets.empty()) store.media_assets = std::move(snapshot.media_assets);
  if (store.cover_assets.empty()) store.cover_assets = std::move(snapshot.cover_assets);
  apply_knowledge_hydration_snapshot(owner, store, std::move(snapshot.knowledge));
  put_runner_state(store, snapshot);
}

}  // namespace

Result<void> hydrate_store_from_workspace_files(store::AppStore& store) {
  auto workspace = workspace_root_from_snapshot(store.settings, store.active_space_id);
  if (!workspace) return fail(workspace.error());
  apply_workspace_hydration_snapshot(store, load_workspace_hydration_snapshot(*workspace));
  return {};
}

Result<void> ensure_store_hydrated_for_work(AppState& state) {
  struct Loaded {
    std::optional<runtime_records::KestrixStateRecord> kestrix_state;
    std::vector<store::WorkItemRecord> work_items;
  };
  return ensure_hydrated(
      state, [](const store::AppStore& store) { return store.work_items.empty(); },
      [](const fs::path& workspace) {
        return Loaded{load_kestrix_state_file(workspace / "kestrix"), load_work_items_from_fs(workspace / "kestrix")};
      },
      [](store::AppStore& store, Loaded loaded) {
        // The runner state is refreshed from the workspace's runner file when there is
        // one. Without it the store's own state stays: the default state in its place
        // would drop every scheduled and long-cycle task and the runner's settings.
        if (loaded.kestrix_state) {
          store.kestrix_state = std::move(*loaded.kestrix_state);
          job_definitions::sync_kestrix_job_definitions(store);
        }
        store.work_items = std::move(loaded.work_items);
      });
}

Result<void> ensure_store_hydrated_for_cover(AppState& state) {
  return ensure_hydrated(
      state, [](const store::AppStore& store) { return store.cover_assets.empty(); },
      [](const fs::path& workspace) { return load_cover_assets_from_fs(workspace / "cover"); },
      [](store::AppStore& store, std::vector<store::CoverAssetRecord> assets) { store.cover_assets = std::move(assets); });
}

Result<void> ensure_store_hydrated_for_media(AppState& state) {
  MediaFoldTurns& turns = media_fold_turns();
  if (turns.due(state.store)) {
    // The folder the media workers write the catalogue into, whatever space id the
    // store names.
    auto workspace = workspace_root(state);
    if (!workspace) return fail(workspace.error());
    auto catalog = load_media_assets_from_fs(*workspace / "media");
    std::vector<store::MediaAssetRecord> lost;
    if (auto reader = lost_job_images_reader().load()) lost = reader(state, *workspace / "media");
    auto folded = persistence::with_store_mut(state, [&](store::AppStore& store) {
      fold_media_catalog(store.media_assets, std::move(catalog));
      fold_lost_job_images(store.media_assets, std::move(lost));
    });
    if (!folded) return fail(folded.error());
    turns.done(state.store);
    return {};
  }
  return ensure_hydrated(
      state, [](const store::AppStore& store) { return store.media_assets.empty(); },
      [](const fs::path& workspace) { return load_media_assets_from_fs(workspace / "media"); },
      [](store::AppStore& store, std::vector<store::MediaAssetRecord> assets) { store.media_assets = std::move(assets); });
}

void set_lost_job_images_reader(LostJobImagesReader reader) { lost_job_images_reader().store(reader); }

Result<void> ensure_store_hydrated_for_kestrix(AppState& state) {
  return ensure_hydrated(
      state,
      [](const store::AppStore& store) {
        return store.kestrix_state.scheduled_tasks.empty() && store.kestrix_state.long_cycle_tasks.empty() &&
               store.work_items.empty();
      },
      [](const fs::path& workspace) { return load_workspace_hydration_snapshot(workspace); },
      [&state](store::AppStore& store, WorkspaceHydrationSnapshot snapshot) {
        // Without a runner file in the workspace the runner's settings the store holds
        // stay (the default state in their place would reset them); it holds no task
        // here, so the job definitions follow either way.
        if (!snapshot.kestrix_state) snapshot.kestrix_state = std::move(store.kestrix_state);
        fill_empty_workspace_collections(state.store, store, std::move(snapshot));
      });
}

Result<void> ensure_store_hydrated_for_advisors(AppState& state) {
  return ensure_hydrated(
      state, [](const store::AppStore& store) { return store.advisors.empty(); },
      [](const fs::path& workspace) { return load_advisors_from_fs(workspace / "advisors"); },
      [](store::AppStore& store, std::vector<store::AdvisorRecord> advisors) { store.advisors = std::move(advisors); });
}

Result<void> ensure_store_hydrated_for_subjects(AppState& state) {
  struct Loaded {
    std::vector<store::SubjectCategory> categories;
    std::vector<store::SubjectRecord> subjects;
  };
  return ensure_hydrated(
      state, [](const store::AppStore& store) { return store.subjects.empty() && store.categories.empty(); },
      [](const fs::path& workspace) {
        const fs::path folder = subjects_folder(workspace);
        return Loaded{load_subject_categories_from_fs(folder), load_subjects_from_fs(folder)};
      },
      [](store::AppStore& store, Loaded loaded) {
        store.categories = std::move(loaded.categories);
        store.subjects = std::move(loaded.subjects);
      });
}

Result<void> ensure_store_hydrated_for_knowledge(AppState& state) {
  KnowledgeTurns& turns = knowledge_turns();
  std::optional<fs::path> read_from;
  auto filled = ensure_hydrated(
      state,
      [&](const store::AppStore& store) {
        if (!store.knowledge_notes.empty() && !store.knowledge_authors.empty() && !store.youtube_videos.empty() &&
            !store.document_sources.empty()) {
          return false;
        }
        auto folder = workspace_root_from_snapshot(store.settings, store.active_space_id);
        return !folder || !turns.filled_from(state.store, *folder);
      },
      [&](const fs::path& workspace) {
        read_from = workspace;
        return load_knowledge_hydration_snapshot(workspace);
      },
      [&state](store::AppStore& store, KnowledgeHydrationSnapshot snapshot) {
        apply_knowledge_hydration_snapshot(state.store, store, std::move(snapshot));
      });
  if (filled && read_from) turns.filled(state.store, std::move(*read_from));
  return filled;
}

}  // namespace vantor::workspace::loaders
