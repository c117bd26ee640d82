#pragma once

// Adding a memory and changing one: the record and history entry each builds, and the
// patch rules of a change. Both steps take the store as it stands inside the store's
// write accessor; the caller writes the memory files, the maintenance status and the
// index from the snapshot after the lock is released.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "memory/store_files.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::memory {

// A "memory:add" request as its channel read it (see memory/payload.h), with its
// defaults applied; the other areas that add a memory fill one in directly.
struct MemoryAddRequest {
  std::string content;
  std::string type;
  std::vector<std::string> tags;
  std::vector<std::string> entities;
  std::string scope;
  std::optional<Json> source;           // present when the request gave "source" (null stays null)
  std::optional<std::string> space_id;  // trimmed, never blank; absent: the store's active space
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::optional<double> confidence;     // absent: 0.75
  std::optional<Json> previous_status;  // the maintenance status read before the lock
};

// The fields a "memory:update" names, each absent when the request leaves it as it is.
struct MemoryPatch {
  std::optional<std::string> content;  // trimmed, never blank
  std::optional<std::string> type;
  std::optional<std::vector<std::string>> tags;  // given: replaces (empty clears)
  std::optional<std::vector<std::string>> entities;
  std::optional<std::string> scope;
  std::optional<std::optional<std::string>> space_id;  // given: replaces (blank or null clears)
  std::optional<std::optional<std::string>> project_id;
  std::optional<std::optional<std::string>> session_id;
  std::optional<Json> source;       // given: replaces (null included)
  std::optional<double> confidence;  // clamped into 0..1; NaN leaves the value
};

struct MemoryUpdateRequest {
  std::string id;  // empty when the request named none
  MemoryPatch patch;
  std::optional<std::string> reason;
};

struct MemoryAddOutcome {
  vantor::store::UserMemoryRecord record;
  Json status;  // the maintenance status after one more pending change
  store::MemoryWorkspaceSnapshot snapshot;
};

struct MemoryUpdateOutcome {
  vantor::store::UserMemoryRecord record;
  store::MemoryWorkspaceSnapshot snapshot;
};

// Appends a new active memory (revision 1) and its "create" history entry, moves the
// maintenance status on by one pending change, and snapshots the lists. A missing space
// takes the store's active space, a missing source {"kind": "tool"}, a missing
// confidence 0.75 (stored as given, unclamped). Nothing is compared with the memories
// already stored.
MemoryAddOutcome add_memory_record(vantor::store::AppStore& store, const MemoryAddRequest& request);

// Patches the first memory with exactly this id (whatever its status), raises its
// revision (2 when it had none), stamps updatedAt and appends an "update" history entry
// with the request's reason. "memory not found: <id>" when no memory carries the id,
// with nothing changed. Without `copy_lists` the outcome's snapshot is left for the
// caller to take.
Result<MemoryUpdateOutcome> update_memory_record(vantor::store::AppStore& store, const MemoryUpdateRequest& request,
                                                 bool copy_lists = true);

// Whether the memory lists live in the memory folder alone, the store file holding
// none of them (see `persistence::keep_memory_lists_out_of_store_file`): a change of
// them is then durable once the folder's files hold it, and needs no store save.
bool memory_lists_in_folder(const AppState& state);

// Runs a change of the memory lists, once they live in the memory folder, as the
// store's other changes run but without the store save those schedule: the caller
// writes the folder's files (journal lines, mostly) before it answers. `change` gets the
// store and the write mark of this change.
template <class F>
auto with_memory_lists_change(AppState& state, F&& change) {
  std::vector<std::string> removed;
  auto result = state.store->with(
      [&](vantor::store::AppStore& store) {
        auto outcome = change(store, persistence::store_write_mark(state));
        removed = persistence::enforce_retention_after_change(store);
        return outcome;
      },
      persistence::kStoreLockPoisoned);
  // Sessions the retention removed are another change, saved as any.
  if (result && !removed.empty()) persistence::after_store_change(state, removed);
  return result;
}

// Changes the fields the patch names.
void apply_memory_patch(vantor::store::UserMemoryRecord& memory, const MemoryPatch& patch);

// Writes the store file at once, so a memory change the caller is about to answer as
// done survives the process being killed right after; a failed write is left to the
// background save.
void save_store_before_answering(AppState& state);

// Adds one memory the whole way, under the memory folder's lock so that two adds at
// once each count their own pending change and the files never go back to an older
// state: reads the maintenance status, runs the add as a store step (`request`'s
// previous status is filled in here), writes the new status and the workspace files
// and brings the index in line. The add is durable once the catalog's and history's
// journal lines are synced; no save is scheduled for it: the store file takes it with
// the next save that writes the file, one before the add when a list file must be
// replaced whole (which drops the journal). A failure of the status write or the index
// rebuild is left for the next change to repair; the others are answered.
Result<MemoryAddOutcome> add_memory(AppState& state, MemoryAddRequest request);

}  // namespace vantor::memory
