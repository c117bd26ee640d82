#pragma once

// The workspace's memory folder and the three files that mirror the store's memories
// there: catalog.json (every memory), history.json (every history entry) and MEMORY.md
// (a readable digest of the active memories). The workspace loaders read catalog.json
// and history.json back into the store, so an older state written over a newer one
// would lose changes on the next reload: every snapshot carries a sequence number
// taken under the store lock, and a snapshot older than the one last written for the
// folder is never written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "persistence/store_access.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::memory::store {

// The workspace's "memory" folder, created with its parents when missing; the
// workspace's or the file system's error text otherwise.
Result<std::filesystem::path> memory_root(const AppState& state);

// Copies of the store's whole memories and memoryHistory lists, taken inside the store
// change that produced them. `sequence` orders snapshots: a later store state has a
// higher number.
struct MemoryWorkspaceSnapshot {
  std::vector<vantor::store::UserMemoryRecord> memories;
  std::vector<vantor::store::MemoryHistoryRecord> memory_history;
  std::uint64_t sequence = 0;
  // The lists were not copied: the memory folder's file texts took them when the
  // snapshot was taken (`take_memory_workspace_snapshot_into_files`), and the two lists
  // above are empty.
  bool lists_in_files = false;
  std::filesystem::path taken_into;  // the memory folder whose texts took them
};

// The snapshot of the store as it stands. Call it while holding the store lock (inside
// the store accessor), so the sequence number follows the order of store changes.
MemoryWorkspaceSnapshot take_memory_workspace_snapshot(const vantor::store::AppStore& store);

// The same for a caller that holds the memory folder's lock (`lock_memory_workspace`)
// from before this call until the snapshot is written: the lists go straight into the
// folder's file texts, copying and dumping only the records that differ from the last
// ones taken, instead of being copied whole. A list that differs in many records has
// most of them dumped by the write, from the store's lists as they then stand (checked
// to hold the records taken; when they do not, the write copies the lists as they are).
// A folder whose texts another thread holds gives the copying snapshot instead.
// `catalog_take`, when given, is filled in when the lists went into the texts: the
// catalog text's version before and after, and how many leading memories were found as
// they were before (the rest were added or changed).
struct MemoryListTake {
  std::uint64_t version_before = 0;
  std::uint64_t version_after = 0;
  std::size_t unchanged = 0;
  // When the take was told what changed (`MemoryListsChange`): true, and the positions
  // of the memories changed in place; every other memory held before is unchanged and
  // those past them were added.
  bool changes_known = false;
  std::vector<std::size_t> changed;
};

// What a change did to the store's lists, told by the change so that a take into the
// texts compares nothing but what it touched: the lists' stamp and both lists' sizes
// before it, and the memories it changed in place (same id, same position). Every
// other record is as it was, and records were only added at the end of either list.
// Should the texts not hold the lists as they stood before the change (another change
// came between, or the stamp is not theirs), the take compares every record as always.
struct MemoryListsChange {
  std::uint64_t stamp_before = 0;
  std::size_t memories_before = 0;
  std::size_t history_before = 0;
  std::vector<std::size_t> changed_in_place;
};
// The change's record of the lists before it, with no record changed yet.
MemoryListsChange memory_lists_before_change(const vantor::store::AppStore& store);
// `mark` is the store's write mark of the change this take is part of (the caller holds
// the store lock); `appended_only` says that change only appended records to the end of
// both lists. When the texts took the lists at the change just before (the mark one
// behind), only the appended records are looked at, not every record of the lists.
// `change`, when given, tells what the change did (see `MemoryListsChange`).
MemoryWorkspaceSnapshot take_memory_workspace_snapshot_into_files(const vantor::store::AppStore& store,
                                                                  const std::filesystem::path& memory_folder,
                                                                  MemoryListTake* catalog_take = nullptr,
                                                                  const persistence::StoreWriteMark& mark = {},
                                                                  bool appended_only = false,
                                                                  const MemoryListsChange* change = nullptr);

// For a caller that holds the memory folder's lock and, inside a store change (`mark`
// its write mark), is about to add records: whether an id is carried by a memory, or a
// history entry, of the store's lists, answered from the folder's file texts when they
// took the lists at the change just before this one or as they still stand (nothing
// else changed them since), without a look along the lists. None when the texts cannot
// tell. `first_memory_at` gives the first position of a memory id in the list.
struct MemoryIdsInUse {
  std::function<bool(const std::string&)> memory;
  std::function<bool(const std::string&)> history;
  std::function<std::optional<std::size_t>(const std::string&)> first_memory_at;
};
std::optional<MemoryIdsInUse> memory_ids_in_use_from_texts(const vantor::store::AppStore& store,
                                                           const std::filesystem::path& memory_folder,
                                                           const persistence::StoreWriteMark& mark);

// {"memories": [...]} / {"items": [...]}: every record in its JSON form, keys sorted.
Json memory_catalog_value(const std::vector<vantor::store::UserMemoryRecord>& memories);
Json memory_history_value(const std::vector<vantor::store::MemoryHistoryRecord>& history);

// The MEMORY.md text for the memories (their active list, at most 80 lines), stamped
// with `generated_at` (decimal epoch milliseconds).
std::string memory_markdown_text(const std::vector<vantor::store::UserMemoryRecord>& memories, std::string_view generated_at);

// Held over the work that follows a memory change once the store lock is released
// (files, maintenance status, index), so two such halves for one memory folder do not
// interleave. Re-entrant on one thread: `persist_memory_workspace_state` takes it too.
std::unique_lock<std::recursive_mutex> lock_memory_workspace(const std::filesystem::path& memory_folder);

// How a write may bring catalog.json and history.json in line: each replaced whole, or,
// for a change that only added records at the end (an add) or changed records in their
// places (an edit, an archive), those records appended to the list's journal beside it
// ("catalog.journal.jsonl", "history.journal.jsonl"), one synced line each, which the
// workspace loaders fold in (a line whose id the file holds stands for that record). The
// file is still replaced whole (its journal begun again) on any other change, when the
// files are not as this writer left them, or once the journal holds a quarter of the
// file's records: by a background fold when one is set up
// (`set_background_list_folds`), else by that change.
enum class MemoryListWrite { whole, journal_appends };

// Sets who folds a memory folder's journals into its list files once one is past its
// limit: called with the folder, it should run `fold_memory_lists` soon, away from the
// change (the start-up layer posts it to the blocking pool). Empty: the change that
// finds the journal past its limit writes the lists whole itself.
void set_background_list_folds(std::function<void(const std::filesystem::path&)> fold);

// Writes the folder's catalog.json and history.json whole from the store's lists, which
// their journals then no longer extend.
Result<void> fold_memory_lists(const AppState& state, const std::filesystem::path& memory_folder);

// Writes catalog.json, history.json and MEMORY.md from the snapshot, in that order,
// the two lists synced before the next file (replaced through a temporary file renamed
// over it, or journalled as `how` allows), MEMORY.md handed to the system; the first
// failure ends the write with its error text. When both lists are replaced whole, their
// temporary files are written at once and then renamed in that order, so a catalog that
// fails still leaves the history as it was. A snapshot older than the last one
// written for the folder is skipped (the files already hold a newer state), which is a
// success. With journal appends, `store_first` (when given) writes the store file
// before a list file replaced whole drops its journal: a caller that answers an add from
// its journal lines alone keeps every add in the store file or in a journal.
Result<void> persist_memory_workspace_state(const AppState& state, const MemoryWorkspaceSnapshot& snapshot,
                                            MemoryListWrite how = MemoryListWrite::whole,
                                            const std::function<Result<void>()>& store_first = {});

}  // namespace vantor::memory::store
