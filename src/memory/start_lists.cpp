#include "memory/start_lists.h"

#include <filesystem>
#include <iostream>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/io_error.h"
#include "base/json.h"
#include "base/side_task.h"
#include "memory/first_page.h"
#include "memory/store_files.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "persistence/store_save.h"
#include "state/app_state.h"
#include "workspace/loaders/memory.h"
#include "workspace/workspace.h"

namespace vantor::memory::store {

namespace {

// The folder's records, then the store's whose id the folder lacks, in the store's order.
template <class Record>
std::vector<Record> merged(std::vector<Record> folder, const std::vector<Record>& store) {
  // The usual case at start, under the store lock: nothing to look up, so the folder's
  // tens of thousands of ids are not hashed there.
  if (store.empty()) return folder;
  // Room for every record first: the ids looked up point into the folder's records.
  folder.reserve(folder.size() + store.size());
  std::unordered_set<std::string_view> ids;
  for (const Record& record : folder) ids.insert(record.id);
  for (const Record& record : store) {
    if (!ids.contains(record.id)) folder.push_back(record);
  }
  return folder;
}

// The workspace folder the store names (its folder setting and the active space), as
// a path: a start-up step that rewrites the setting to the same folder leaves it.
std::string workspace_named(const vantor::store::AppStore& store) {
  auto root = vantor::workspace::workspace_root_from_snapshot(store.settings, store.active_space_id);
  return root ? root->lexically_normal().string() : std::string();
}

// The memory folders whose lists are being read at start, by the store they go into.
struct FoldersRead {
  std::mutex lock;
  std::unordered_map<std::string, std::filesystem::path> by_store;
};

FoldersRead& folders_read() {
  static FoldersRead read;
  return read;
}

std::optional<std::filesystem::path> folder_being_read(const std::filesystem::path& store_path) {
  FoldersRead& read = folders_read();
  std::lock_guard guard(read.lock);
  auto found = read.by_store.find(store_path.string());
  if (found == read.by_store.end()) return std::nullopt;
  return found->second;
}

// Reads the folder's lists into the store, unless the store names another workspace
// than it did (`named`) meanwhile: a space switch reads that one's lists itself. Gives
// the first page of the memories read, for the next start, when their files did not
// change while they were read.
std::optional<FirstPageFile> read_lists_into_store(AppState& state, const std::filesystem::path& folder,
                                               const std::string& named) {
  // The two lists are read side by side: each is tens of MiB at tens of thousands of
  // memories, and the first answers about them wait for both.
  base::SideTask<std::vector<vantor::store::MemoryHistoryRecord>> history_read(
      [folder] { return workspace::loaders::load_memory_history_from_fs(folder); });
  Json stamps = catalog_stamps(folder);
  workspace::loaders::JournalRead journal;
  std::vector<vantor::store::UserMemoryRecord> memories = workspace::loaders::load_memories_from_fs(folder, &journal);
  std::optional<FirstPageFile> first;
  if (!stamps["catalog"].is_null() && catalog_stamps(folder) == stamps) {
    first = first_page_file_of(std::move(stamps), journal, memories);
  }
  std::vector<vantor::store::MemoryHistoryRecord> history = history_read.get();
  (void)state.store->with(
      [&](vantor::store::AppStore& store) {
        if (workspace_named(store) != named) return;
        // Whoever filled the lists meanwhile without waiting (a hydration from the same
        // folder, an import) keeps the records the folder lacks.
        store.memories = merged(std::move(memories), store.memories);
        store.memory_history = merged(std::move(history), store.memory_history);
        vantor::store::note_memory_lists_changed(store);
      },
      persistence::kStoreLockPoisoned);
  return first;
}

}  // namespace

Result<void> take_memory_lists_into_folder(AppState& state, const BackgroundWork& in_background) {
  auto workspace = vantor::workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  const std::filesystem::path folder = *workspace / "memory";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(os_error(error));
  std::string named;
  auto carried = persistence::with_store(state, [&](const vantor::store::AppStore& store) {
    named = workspace_named(store);
    return !store.memories.empty() || !store.memory_history.empty();
  });
  if (!carried) return fail(carried.error());
  if (!*carried && in_background) {
    // The store file holds no memory: the start answers without them, and whoever
    // reaches the memories meanwhile waits for the read.
    persistence::keep_memory_lists_out_of_store_file(state.store_path);
    {
      std::lock_guard guard(folders_read().lock);
      folders_read().by_store[state.store_path.string()] = folder;
    }
    persistence::begin_memory_lists_load(state.store_path);
    const std::filesystem::path store_path = state.store_path;
    auto work = [folder, store_path, named](AppState* held) {
      struct Ended {
        const std::filesystem::path& path;
        ~Ended() {
          persistence::end_memory_lists_load(path);
          std::lock_guard guard(folders_read().lock);
          folders_read().by_store.erase(path.string());
        }
      };
      std::optional<FirstPageFile> first;
      {
        const Ended ended{store_path};
        if (held) first = read_lists_into_store(*held, folder, named);
      }
      // The page file is written once the lists answer for themselves.
      if (first) keep_first_page_file(folder, *first);
      // The program's first look at the folder (taking its files up for the next
      // change) comes after the lists are there, beside the first answers.
      if (held) (void)memory_root(*held);
    };
    if (!in_background(work)) work(&state);
    return {};
  }
  std::vector<vantor::store::UserMemoryRecord> memories = workspace::loaders::load_memories_from_fs(folder);
  std::vector<vantor::store::MemoryHistoryRecord> history = workspace::loaders::load_memory_history_from_fs(folder);
  // No save is scheduled for this: the store file either still carries the lists (and
  // is saved below once the folder holds them) or never held them.
  auto put = state.store->with(
      [&](vantor::store::AppStore& store) {
        if (*carried) {
          store.memories = merged(std::move(memories), store.memories);
          store.memory_history = merged(std::move(history), store.memory_history);
        } else {
          store.memories = std::move(memories);
          store.memory_history = std::move(history);
        }
        vantor::store::note_memory_lists_changed(store);
      },
      persistence::kStoreLockPoisoned);
  if (!put) return fail(put.error());
  if (!*carried) {
    persistence::keep_memory_lists_out_of_store_file(state.store_path);
    return {};
  }
  // Both lists are written whole from the merged ones, synced, before the store file may
  // leave them out (the first look at the folder comes with that write, while the store
  // file still holds them).
  if (auto written = write_memory_lists_whole(state); !written) return written;
  persistence::keep_memory_lists_out_of_store_file(state.store_path);
  if (auto saved = persistence::persist_store_now(state); !saved) {
    // The store file keeps the lists until a save succeeds; the next start finds them
    // in both places and merges them again.
    std::cerr << "[Vantor persist] store save after taking the memories into the memory folder failed: "
              << saved.error() << '\n';
  }
  return {};
}

std::optional<MemoryPage> first_active_page_while_read(const AppState& state, std::size_t limit) {
  const auto folder = folder_being_read(state.store_path);
  if (!folder) return std::nullopt;
  auto page = first_active_page_from_files(*folder, limit);
  if (!page) return std::nullopt;
  // A list filled meanwhile without waiting (an import) holds records the files lack;
  // once the read is done, the lists answer themselves.
  auto untouched = persistence::with_store(
      state, [](const vantor::store::AppStore& store) { return store.memories.empty(); });
  if (!untouched || !*untouched) return std::nullopt;
  return page;
}

Result<void> write_memory_lists_whole(AppState& state) {
  auto root = memory_root(state);
  if (!root) return fail(root.error());
  auto held = lock_memory_workspace(*root);
  auto snapshot = persistence::with_store(
      state, [](const vantor::store::AppStore& store) { return take_memory_workspace_snapshot(store); });
  if (!snapshot) return fail(snapshot.error());
  return persist_memory_workspace_state(state, *snapshot);
}

}  // namespace vantor::memory::store
