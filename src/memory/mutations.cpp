#include "memory/mutations.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "memory/maintenance.h"
#include "memory/index.h"
#include "memory/records.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "persistence/store_save.h"

namespace vantor::memory {

namespace {

constexpr const char* kMutationReason = "mutation";

// Runs the index writes of adds one after another on a thread of its own, beside the
// file writes of the add that waits for them. Always the same thread: its pooled
// connection to the index stays the one that last wrote the file, so it neither counts
// the rows again nor reads back pages another connection's write made stale.
class IndexWriter {
 public:
  static IndexWriter& instance() {
    // Never destroyed: its thread may still wait for work while the program exits.
    static auto* writer = new IndexWriter();
    return *writer;
  }

  std::future<void> run(std::function<void()> work) {
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    {
      std::lock_guard guard(lock_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
    return done;
  }

 private:
  IndexWriter() {
    std::thread([this] {
      for (;;) {
        std::packaged_task<void()> task;
        {
          std::unique_lock guard(lock_);
          ready_.wait(guard, [&] { return !queue_.empty(); });
          task = std::move(queue_.front());
          queue_.pop_front();
        }
        task();
      }
    }).detach();
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<void()>> queue_;
};

}  // namespace

void save_store_before_answering(AppState& state) {
  // The store file is what the next start reads; its background save waits for a quiet
  // moment, so a process killed just after answering would lose the change. A failed
  // write is left to that background save.
  if (auto written = persistence::persist_store_now(state); !written) {
    std::cerr << "[Vantor persist] memory change save failed: " << written.error() << '\n';
  }
}

namespace {

// The add's store change and its new status; the snapshot is the caller's. `ids`, when
// given, tells which ids the lists hold without a look along them.
MemoryAddOutcome add_memory_change(vantor::store::AppStore& store, const MemoryAddRequest& request,
                                   const store::MemoryIdsInUse* ids = nullptr) {
  vantor::store::UserMemoryRecord record;
  record.id = ids ? store::unused_memory_id(now_ms(), ids->memory) : store::unused_memory_id(store, now_ms());
  record.content = request.content;
  record.type = request.type;
  record.tags = request.tags;
  record.entities = request.entities;
  record.scope = request.scope;
  record.space_id = request.space_id;
  // The active space as stored, even an empty one: the memory still names a space.
  if (!record.space_id) record.space_id = store.active_space_id;
  record.project_id = request.project_id;
  record.session_id = request.session_id;
  record.source = request.source ? *request.source : Json{{"kind", "tool"}};
  record.confidence = request.confidence.value_or(0.75);
  record.created_at = now_ms();
  record.updated_at = now_ms();
  record.status = "active";
  record.revision = 1;
  store.memories.push_back(record);

  vantor::store::MemoryHistoryRecord entry;
  entry.id = ids ? store::unused_memory_history_id(now_ms(), ids->history)
                 : store::unused_memory_history_id(store, now_ms());
  entry.memory_id = record.id;
  entry.origin_id = record.id;
  entry.action = "create";
  entry.timestamp = now_ms();
  entry.after = write_record_value(record);
  store.memory_history.push_back(std::move(entry));
  vantor::store::note_memory_lists_changed(store);

  MemoryAddOutcome outcome;
  outcome.status = maintenance::memory_maintenance_mutation_status(request.previous_status, store, kMutationReason);
  outcome.record = std::move(record);
  return outcome;
}

// Runs an add's store change as `with_store_mut` does, but schedules no save: the add is
// durable once the memory folder's journals hold its lines, and a whole store file for
// each add would cost every memory's bytes (megabytes at tens of thousands). The store
// file takes the adds with the next save that writes it: another change's, the one that
// comes first when the lists are next written whole (which drops their journals), or
// quitting. Killed before that, the next start puts them back from the journals.
template <class F>
auto with_store_change_in_journals(AppState& state, F&& change) {
  // The store file holds no memories: nothing of the add is left for it.
  if (memory_lists_in_folder(state)) {
    return with_memory_lists_change(state, [&](vantor::store::AppStore& store, const persistence::StoreWriteMark&) {
      return change(store);
    });
  }
  std::vector<std::string> removed;
  persistence::StoreWriteMark mark;
  auto result = state.store->with(
      [&](vantor::store::AppStore& store) {
        auto outcome = change(store);
        removed = persistence::enforce_retention_after_change(store);
        mark = persistence::store_write_mark(state);
        return outcome;
      },
      persistence::kStoreLockPoisoned);
  if (result) {
    persistence::note_store_change_held_elsewhere(state.store_path, mark);
    // Sessions the retention removed are another change, saved as any.
    if (!removed.empty()) persistence::after_store_change(state, removed);
  }
  return result;
}

}  // namespace

MemoryAddOutcome add_memory_record(vantor::store::AppStore& store, const MemoryAddRequest& request) {
  MemoryAddOutcome outcome = add_memory_change(store, request);
  outcome.snapshot = store::take_memory_workspace_snapshot(store);
  return outcome;
}

bool memory_lists_in_folder(const AppState& state) {
  return persistence::memory_lists_kept_out_of_store_file(state.store_path);
}

Result<MemoryUpdateOutcome> update_memory_record(vantor::store::AppStore& store, const MemoryUpdateRequest& request,
                                                 bool copy_lists) {
  auto found =
      std::ranges::find_if(store.memories, [&](const vantor::store::UserMemoryRecord& memory) { return memory.id == request.id; });
  if (found == store.memories.end()) return fail(fmt::format("memory not found: {}", request.id));
  vantor::store::UserMemoryRecord& memory = *found;
  Json before = write_record_value(memory);
  apply_memory_patch(memory, request.patch);
  memory.updated_at = now_ms();
  memory.revision = memory.revision ? *memory.revision + 1 : 2;

  vantor::store::MemoryHistoryRecord entry;
  entry.id = store::unused_memory_history_id(store, now_ms());
  entry.memory_id = memory.id;
  entry.origin_id = memory.origin_id.value_or(memory.id);
  entry.action = "update";
  entry.reason = request.reason;
  entry.timestamp = now_ms();
  entry.before = std::move(before);
  entry.after = write_record_value(memory);
  MemoryUpdateOutcome outcome{memory, {}};
  store.memory_history.push_back(std::move(entry));
  vantor::store::note_memory_lists_changed(store);
  if (copy_lists) outcome.snapshot = store::take_memory_workspace_snapshot(store);
  return outcome;
}

void apply_memory_patch(vantor::store::UserMemoryRecord& memory, const MemoryPatch& patch) {
  if (patch.content) memory.content = *patch.content;
  if (patch.type) memory.type = *patch.type;
  if (patch.tags) memory.tags = *patch.tags;
  if (patch.entities) memory.entities = *patch.entities;
  if (patch.scope) memory.scope = *patch.scope;
  if (patch.space_id) memory.space_id = *patch.space_id;
  if (patch.project_id) memory.project_id = *patch.project_id;
  if (patch.session_id) memory.session_id = *patch.session_id;
  if (patch.source) memory.source = *patch.source;
  // A text such as "nan" reads as a number but is no confidence; it leaves the value.
  if (patch.confidence && !std::isnan(*patch.confidence)) memory.confidence = std::clamp(*patch.confidence, 0.0, 1.0);
}

Result<MemoryAddOutcome> add_memory(AppState& state, MemoryAddRequest request) {
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  auto workspace = store::lock_memory_workspace(*root);
  auto previous = maintenance::memory_maintenance_status_from_workspace(state);
  if (!previous) return fail(previous.error());
  request.previous_status = std::move(*previous);
  // The folder's lock is held from here until the files are written, so the lists can
  // go into the file texts and the index's view of them under the store lock instead of
  // being copied whole; the change only appends, so only the new records are looked at.
  bool described = false;
  auto added = with_store_change_in_journals(state, [&](vantor::store::AppStore& store) {
    const persistence::StoreWriteMark mark = persistence::store_write_mark(state);
    const auto ids = store::memory_ids_in_use_from_texts(store, *root, mark);
    const store::MemoryListsChange change = store::memory_lists_before_change(store);
    MemoryAddOutcome outcome = add_memory_change(store, request, ids ? &*ids : nullptr);
    store::MemoryListTake catalog_take;
    outcome.snapshot =
        store::take_memory_workspace_snapshot_into_files(store, *root, &catalog_take, mark, true, &change);
    described = index::describe_memories_for_index(*root, store.memories,
                                                   outcome.snapshot.lists_in_files ? &catalog_take : nullptr, mark,
                                                   store.memory_lists_stamp);
    return outcome;
  });
  if (!added) return fail(added.error());
  (void)maintenance::write_memory_maintenance_status_for_workspace(state, added->status);
  // The memory and its history entry are on disk once their journal lines are: the
  // store file, which holds every memory, is not written whole for each add (see
  // `with_store_change_in_journals`), and the first look at the folder after a crash puts
  // back what it lacks. A list file replaced whole drops its journal, so the store file
  // is written first then.
  // Once the lists live in the folder alone, the store file holds no memory to write first.
  bool store_saved_with_add = false;
  std::function<Result<void>()> store_first;
  if (!memory_lists_in_folder(state)) {
    store_first = [&state, &store_saved_with_add]() -> Result<void> {
      auto saved = persistence::persist_store_now(state);
      if (!saved) std::cerr << "[Vantor persist] memory change save failed: " << saved.error() << '\n';
      store_saved_with_add = store_saved_with_add || static_cast<bool>(saved);
      return saved;
    };
  }
  // The index is written while the files wait on the disk: it is the program's own view
  // of the store, which a search checks against the store before it reads, so it does
  // not have to wait for the files. Both are done before the add is answered and before
  // the folder's lock is let go.
  auto indexed = IndexWriter::instance().run([&state, &root, &added, described] {
    if (described) {
      (void)index::sync_memory_index_as_described(state, *root);
    } else if (added->snapshot.lists_in_files) {
      (void)index::sync_memory_index_from_store(state);
    } else {
      (void)index::sync_memory_index(state, added->snapshot.memories);
    }
  });
  // The index write refers to this call's values: it is waited for on every way out.
  struct Waited {
    std::future<void>& done;
    ~Waited() { done.wait(); }
  } waited{indexed};
  auto persisted = store::persist_memory_workspace_state(state, added->snapshot,
                                                         store::MemoryListWrite::journal_appends, store_first);
  indexed.wait();
  if (!persisted) {
    // Refused means nothing changed: the add is taken back out of the store, so the
    // memory the caller was told is not saved is not shown either, nor written by a later
    // save. The journal lines the write got onto the disk before it failed were cut off
    // again by it; a list file it had already replaced whole, or a store file saved with
    // the add, is written again without it (on a disk that still fails, the next change
    // or the quit writes them). The index follows the store again.
    auto taken_back = persistence::with_store_mut(state, [&](vantor::store::AppStore& store) {
      std::erase_if(store.memories, [&](const vantor::store::UserMemoryRecord& memory) { return memory.id == added->record.id; });
      std::erase_if(store.memory_history, [&](const vantor::store::MemoryHistoryRecord& entry) {
        return entry.memory_id == added->record.id && entry.action == "create";
      });
      vantor::store::note_memory_lists_changed(store);
      return store::take_memory_workspace_snapshot(store);
    });
    if (taken_back) (void)store::persist_memory_workspace_state(state, *taken_back);
    if (store_saved_with_add) save_store_before_answering(state);
    (void)index::sync_memory_index_from_store(state);
    return fail(persisted.error());
  }
  return std::move(*added);
}

}  // namespace vantor::memory
