#include "commands/memory/memory.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>

#include "base/clock.h"
#include "base/json_text.h"
#include "base/json_text_answer.h"
#include "base/payload.h"
#include "diagnostics/debug_trace.h"
#include "memory/index.h"
#include "memory/maintenance.h"
#include "memory/mutations.h"
#include "memory/payload.h"
#include "memory/records.h"
#include "memory/start_lists.h"
#include "memory/store_files.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "persistence/store_journal.h"
#include "persistence/store_save.h"
#include "platform/process.h"
#include "state/app_state.h"

namespace vantor::commands::memory_channel {

namespace {

// From this many pending added memories on, a change starts a maintenance pass at once.
constexpr std::int64_t kMutationMaintenanceThreshold = 5;

Json success_answer() { return Json{{"success", true}}; }

template <class Record>
Json record_array(const std::vector<Record>& records) {
  Json array = Json::array();
  for (const Record& record : records) array.push_back(write_record_value(record));
  return array;
}

// A whole list written this long leaves enough freed behind to hand back.
constexpr std::size_t kLongListBytes = std::size_t{256} << 10;

// The whole list as an answer held as its text, written a record at a time: as one value
// a long list costs several times its text, and its freed nodes stay scattered over the
// threads' heaps. What the copies and the writing let go is handed back once the list is
// long, before the answer is sent.
template <class Record>
JsonAnswer record_array_answer(std::vector<Record> records) {
  std::string text(1, '[');
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) text.push_back(',');
    append_json_text(text, write_record_value(records[i]));
  }
  text.push_back(']');
  records = {};
  if (text.size() >= kLongListBytes) platform::process::release_free_memory();
  return JsonAnswer::from_text(std::move(text));
}

Json value_array(std::vector<Json> values) {
  Json array = Json::array();
  for (Json& value : values) array.push_back(std::move(value));
  return array;
}

// The pending count of a status: a signed 64-bit JSON integer, else 0.
std::int64_t pending_count_of(const std::optional<Json>& status) {
  return status ? memory::maintenance::memory_maintenance_pending_count(*status).value_or(0) : 0;
}

// A timed channel: its trace key is "<channel>:<start>"; the line is written once the
// answer is ready, with "items=<n>" for the lists.
struct ChannelTiming {
  std::string_view channel;
  std::uint64_t started = static_cast<std::uint64_t>(now_ms());

  void done(AppState& state, std::optional<std::size_t> items) const {
    std::string key = std::string(channel) + ":" + std::to_string(started);
    std::optional<std::string> detail;
    if (items) detail = "items=" + std::to_string(*items);
    log_timing_event(state, "settings", key, channel, started, std::move(detail));
  }
};

// A change whose lists went into the folder's texts (the lists live in the folder alone)
// is journalled there; any other rewrites both lists.
memory::store::MemoryListWrite list_write_of(const memory::store::MemoryWorkspaceSnapshot& snapshot) {
  return snapshot.lists_in_files ? memory::store::MemoryListWrite::journal_appends
                                 : memory::store::MemoryListWrite::whole;
}

// Brings the index in line with the store (its outcome dropped): from the view the
// change described under the store lock (`described`: the store's memory lists stamp
// then, 0 when it did not) while the lists are still as described, so only what the
// change touched is compared; else from the store's list.
void reindex_after_change(AppState& state, const std::filesystem::path& folder, std::uint64_t described) {
  const auto stamp =
      persistence::with_store(state, [](const store::AppStore& store) { return store.memory_lists_stamp; });
  if (described != 0 && stamp && *stamp == described) {
    (void)memory::index::sync_memory_index_as_described(state, folder);
  } else {
    (void)memory::index::sync_memory_index_from_store(state);
  }
}

// The work after a change's store step: the files from the snapshot (their error is
// the answer), then the index brought in line with the store. Runs under the memory
// folder's lock so two changes' halves do not interleave.
Result<void> persist_and_reindex(AppState& state, const memory::store::MemoryWorkspaceSnapshot& snapshot,
                                 std::uint64_t described) {
  auto root = memory::store::memory_root(state);
  if (!root) return fail(root.error());
  auto workspace = memory::store::lock_memory_workspace(*root);
  if (auto persisted = memory::store::persist_memory_workspace_state(state, snapshot, list_write_of(snapshot));
      !persisted) {
    return fail(persisted.error());
  }
  reindex_after_change(state, *root, described);
  return {};
}

// What one memory looked like before a change, so the change can be taken back out of
// the store when its files cannot be written: the caller is told it failed, and the
// store must then not show it, nor write it with a later save.
struct MemoryBefore {
  std::string id;
  std::optional<store::UserMemoryRecord> record;
  std::size_t history_size = 0;
};

// `at`: where the memory is, when the caller knows (none: looked for along the list).
MemoryBefore note_memory_before(const store::AppStore& store, std::string_view id,
                                const std::optional<std::optional<std::size_t>>& at = std::nullopt) {
  MemoryBefore before{std::string(id), std::nullopt, store.memory_history.size()};
  if (at) {
    if (*at && **at < store.memories.size()) before.record = store.memories[**at];
    return before;
  }
  auto found = std::ranges::find_if(store.memories, [&](const store::UserMemoryRecord& memory) { return memory.id == id; });
  if (found != store.memories.end()) before.record = *found;
  return before;
}

// A change of one memory (an edit, archive or delete) is answered once the records it
// wrote are synced to the store journal: the whole store is written by the background
// save that follows, not before the answer, so the answer does not grow with the
// archived memories and history the store holds.
template <class F>
auto with_journalled_memory_change(AppState& state, F&& change) {
  return persistence::with_journalled_store_change(state, persistence::JournalledLists::memories,
                                                   std::forward<F>(change));
}

// A change of one memory, given the store, its write mark (none without the folder)
// and the memory folder: once the lists live in the folder alone, the change is durable
// with its lines in the folder's journals, which the caller writes next, and the store
// file, which holds no memories, is neither journalled nor saved.
template <class F>
auto with_memory_change(AppState& state, const std::filesystem::path& folder, F&& change) {
  if (memory::memory_lists_in_folder(state)) {
    return memory::with_memory_lists_change(state, [&](store::AppStore& store, const persistence::StoreWriteMark& mark) {
      return change(store, &mark, folder);
    });
  }
  return with_journalled_memory_change(state, [&](store::AppStore& store) { return change(store, nullptr, folder); });
}

// The lists of a change: into the folder's texts when the change has a write mark (the
// lists live in the folder alone; the caller holds the folder's lock), told what the
// change did when it knows (`change`), with the index's view following them
// (`described`: the lists stamp it followed, 0 when none); else copied.
memory::store::MemoryWorkspaceSnapshot snapshot_of_change(const store::AppStore& store,
                                                          const persistence::StoreWriteMark* mark,
                                                          const std::filesystem::path& folder,
                                                          const memory::store::MemoryListsChange* change,
                                                          std::uint64_t& described) {
  described = 0;
  if (!mark) return memory::store::take_memory_workspace_snapshot(store);
  memory::store::MemoryListTake catalog_take;
  auto snapshot =
      memory::store::take_memory_workspace_snapshot_into_files(store, folder, &catalog_take, *mark, false, change);
  if (snapshot.lists_in_files) {
    if (memory::index::describe_memories_for_index(folder, store.memories, &catalog_take, *mark,
                                                   store.memory_lists_stamp)) {
      described = store.memory_lists_stamp;
    }
  }
  return snapshot;
}

// The folder's texts' answers about ids, for a change with a write mark.
std::optional<memory::store::MemoryIdsInUse> ids_of_change(const store::AppStore& store,
                                                           const persistence::StoreWriteMark* mark,
                                                           const std::filesystem::path& folder) {
  if (!mark) return std::nullopt;
  return memory::store::memory_ids_in_use_from_texts(store, folder, *mark);
}

// Puts the memory back as it was and drops the history entries the change added for it,
// journalled as the change was, so a restart does not bring the refused change back.
// When the journal cannot take that either (the disk that refused the files), the store
// is put back all the same: the caller was told the change failed, and the next save
// writes the store without it.
void take_memory_change_back(AppState& state, const MemoryBefore& before) {
  if (!before.record) return;
  auto put_back = [&](store::AppStore& store) -> Result<void> {
    store::note_memory_lists_changed(store);
    auto found =
        std::ranges::find_if(store.memories, [&](const store::UserMemoryRecord& memory) { return memory.id == before.id; });
    if (found != store.memories.end()) *found = *before.record;
    if (store.memory_history.size() > before.history_size) {
      auto added = store.memory_history.begin() + static_cast<std::ptrdiff_t>(before.history_size);
      store.memory_history.erase(std::remove_if(added, store.memory_history.end(),
                                                [&](const store::MemoryHistoryRecord& entry) {
                                                  return entry.memory_id == before.id;
                                                }),
                                 store.memory_history.end());
    }
    return {};
  };
  if (memory::memory_lists_in_folder(state)) {
    (void)persistence::with_store_mut(state, put_back);
  } else if (!with_journalled_memory_change(state, put_back)) {
    (void)persistence::with_store_mut(state, put_back);
  }
}

// Pages of the lists: 50 memories unless the caller asks for another number, 500 at most.
constexpr std::size_t kListPageDefault = 50;
constexpr std::size_t kListPageMaximum = 500;

ChannelOutcome page_answer(const ListPageRequest& request, const memory::store::MemoryPage& page) {
  Json next = next_list_cursor(request, page.records.size(), page.total);
  return ChannelOutcome::value(
      Json{{"items", record_array(page.records)}, {"nextCursor", std::move(next)}, {"total", page.total}});
}

ChannelOutcome list_channel(AppState& state, std::string_view channel, bool archived, const Json& payload) {
  ChannelTiming timing{channel};
  // A caller that names "limit" or "cursor" gets one page, {items, total, nextCursor};
  // any other call the whole list as an array.
  auto paged = memory::read_memory_list_request(payload, kListPageDefault, kListPageMaximum);
  if (!paged) return ChannelOutcome::error(paged.error());
  // While the start still reads the lists, the first page of the active ones comes from
  // the memory folder's page file where that is exactly the page the whole lists give:
  // the page opens at once instead of after every memory and history entry is read.
  if (!archived && *paged && (*paged)->offset == 0) {
    if (auto page = memory::store::first_active_page_while_read(state, (*paged)->limit)) {
      timing.done(state, page->records.size());
      return page_answer(**paged, *page);
    }
  }
  // Every other answer comes from the whole lists, read beside the first answers.
  persistence::await_memory_lists(state.store_path);
  // The program's first look at the memory folder puts back adds a previous run
  // answered and its store file lost, so the first list already shows them; once the
  // lists are read from the folder alone, nothing is missing.
  if (!memory::memory_lists_in_folder(state)) (void)memory::store::memory_root(state);
  if (const auto& request = *paged) {
    auto page = persistence::with_store(state, [&](const store::AppStore& store) {
      return archived ? memory::store::archived_memory_page(store, request->offset, request->limit)
                      : memory::store::active_memory_page(store, request->offset, request->limit);
    });
    if (!page) return ChannelOutcome::error(page.error());
    timing.done(state, page->records.size());
    return page_answer(*request, *page);
  }
  auto records = persistence::with_store(state, [&](const store::AppStore& store) {
    return archived ? memory::store::list_archived_memories(store) : memory::store::list_active_memories(store);
  });
  if (!records) return ChannelOutcome::error(records.error());
  timing.done(state, records->size());
  return ChannelOutcome::answer(record_array_answer(std::move(*records)));
}

ChannelOutcome history_channel(AppState& state) {
  ChannelTiming timing{"memory:history"};
  // As for the lists: lost adds are put back first.
  if (!memory::memory_lists_in_folder(state)) (void)memory::store::memory_root(state);
  auto history = persistence::with_store(state, [](const store::AppStore& store) { return store.memory_history; });
  if (!history) return ChannelOutcome::error(history.error());
  std::ranges::stable_sort(*history, [](const store::MemoryHistoryRecord& a, const store::MemoryHistoryRecord& b) {
    return a.timestamp > b.timestamp;
  });
  timing.done(state, history->size());
  return ChannelOutcome::answer(record_array_answer(std::move(*history)));
}

ChannelOutcome maintenance_status_channel(AppState& state) {
  ChannelTiming timing{"memory:maintenance-status"};
  auto from_workspace = memory::maintenance::memory_maintenance_status_from_workspace(state);
  if (!from_workspace) return ChannelOutcome::error(from_workspace.error());
  auto from_settings = persistence::with_store(state, [](const store::AppStore& store) {
    return memory::maintenance::memory_maintenance_status_from_settings(store.settings);
  });
  if (!from_settings) return ChannelOutcome::error(from_settings.error());
  Json status = *from_workspace  ? std::move(**from_workspace)
                : *from_settings ? std::move(**from_settings)
                                 : memory::maintenance::default_memory_maintenance_status();
  timing.done(state, std::nullopt);
  return ChannelOutcome::value(std::move(status));
}

ChannelOutcome add_channel(AppState& state, const Json& payload) {
  auto request = memory::read_memory_add_request(payload);
  if (!request) return ChannelOutcome::error(request.error());
  auto added = memory::add_memory(state, std::move(*request));
  if (!added) return ChannelOutcome::error(added.error());
  // A maintenance pass waits for its model, so it runs after the add has let go of the
  // memory folder's lock.
  if (pending_count_of(added->status) >= kMutationMaintenanceThreshold) {
    (void)memory::maintenance::run_memory_maintenance_with_reason(state, "mutation");
  }
  return ChannelOutcome::value(write_record_value(added->record));
}

// A change's snapshot must not leave out the adds a previous run answered and its
// store file lost: the first look at the folder puts them back before the change.
void look_at_memory_folder(AppState& state) { (void)memory::store::memory_root(state); }

// Taken before an edit, archive or delete and held until its files are written. Adds
// answered from the memory folder's journals alone are in no store file yet, and the
// whole rewrite of the folder's lists that follows this change drops those journals: the
// store file is written first then, and when it cannot be, the change is refused before
// it is made. Otherwise the store journal takes the change, and the whole store is left to
// the background save. Holding the folder keeps an add from coming in between.
Result<std::unique_lock<std::recursive_mutex>> hold_memory_folder_for_change(AppState& state) {
  look_at_memory_folder(state);
  auto root = memory::store::memory_root(state);
  if (!root) return fail(root.error());
  auto workspace = memory::store::lock_memory_workspace(*root);
  if (!memory::memory_lists_in_folder(state) && (persistence::store_changes_held_elsewhere(state.store_path) ||
                                                 persistence::last_store_save_failed(state.store_path))) {
    if (auto saved = persistence::persist_store_now(state); !saved) return fail(saved.error());
  }
  return workspace;
}

ChannelOutcome update_channel(AppState& state, const Json& payload) {
  auto request = memory::read_memory_update_request(payload);
  if (!request) return ChannelOutcome::error(request.error());
  auto folder = hold_memory_folder_for_change(state);
  if (!folder) return ChannelOutcome::error(folder.error());
  auto root = memory::store::memory_root(state);
  if (!root) return ChannelOutcome::error(root.error());
  MemoryBefore before;
  std::uint64_t described = 0;
  auto updated = with_memory_change(
      state, *root,
      [&](store::AppStore& store, const persistence::StoreWriteMark* mark,
          const std::filesystem::path& at) -> Result<memory::MemoryUpdateOutcome> {
        const auto ids = ids_of_change(store, mark, at);
        std::optional<std::optional<std::size_t>> position;
        if (ids) position = ids->first_memory_at(request->id);
        before = note_memory_before(store, request->id, position);
        auto change = memory::store::memory_lists_before_change(store);
        auto outcome = memory::update_memory_record(store, *request, false);
        if (!outcome) return outcome;
        // The memory updated is the first with the id, changed in its place.
        if (position && *position) change.changed_in_place.push_back(**position);
        outcome->snapshot = snapshot_of_change(store, mark, at, position ? &change : nullptr, described);
        return outcome;
      });
  if (!updated) return ChannelOutcome::error(updated.error());
  if (auto written = persist_and_reindex(state, updated->snapshot, described); !written) {
    take_memory_change_back(state, before);
    return ChannelOutcome::error(written.error());
  }
  return ChannelOutcome::value(write_record_value(updated->record));
}

// Archives under the write accessor and gives the snapshot; whether a memory matched
// is not looked at. `described`: the index's view follows the change.
Result<memory::store::MemoryWorkspaceSnapshot> archive_with_snapshot(AppState& state, const std::string& id,
                                                                     const std::string& reason, MemoryBefore& before,
                                                                     std::uint64_t& described) {
  auto root = memory::store::memory_root(state);
  if (!root) return fail(root.error());
  return with_memory_change(
      state, *root,
      [&](store::AppStore& store, const persistence::StoreWriteMark* mark,
          const std::filesystem::path& at) -> Result<memory::store::MemoryWorkspaceSnapshot> {
        // The folder's texts find the memory and a free history id when they hold the
        // lists, so neither list is walked for them.
        const auto ids = ids_of_change(store, mark, at);
        std::optional<std::optional<std::size_t>> position;
        if (ids) position = ids->first_memory_at(id);
        before = note_memory_before(store, id, position);
        auto change = memory::store::memory_lists_before_change(store);
        const auto archived = memory::store::archive_memory_record_at(store, id, reason, ids ? &*ids : nullptr);
        if (archived) change.changed_in_place.push_back(*archived);
        return snapshot_of_change(store, mark, at, &change, described);
      });
}

ChannelOutcome delete_channel(AppState& state, const Json& payload) {
  auto id = memory::read_memory_delete_request(payload);
  if (!id) return ChannelOutcome::error(id.error());
  auto root = memory::store::memory_root(state);
  if (!root) return ChannelOutcome::error(root.error());
  std::uint64_t described = 0;
  {
    auto folder = hold_memory_folder_for_change(state);
    if (!folder) return ChannelOutcome::error(folder.error());
    MemoryBefore before;
    auto snapshot = archive_with_snapshot(state, *id, "manual-delete", before, described);
    if (!snapshot) return ChannelOutcome::error(snapshot.error());
    if (auto persisted = memory::store::persist_memory_workspace_state(state, *snapshot, list_write_of(*snapshot));
        !persisted) {
      take_memory_change_back(state, before);
      return ChannelOutcome::error(persisted.error());
    }
  }
  auto from_workspace = memory::maintenance::memory_maintenance_status_from_workspace(state);
  if (!from_workspace) return ChannelOutcome::error(from_workspace.error());
  auto pending = persistence::with_store(state, [&](const store::AppStore& store) {
    if (*from_workspace) return pending_count_of(*from_workspace);
    return pending_count_of(memory::maintenance::memory_maintenance_status_from_settings(store.settings));
  });
  if (!pending) return ChannelOutcome::error(pending.error());
  if (*pending >= kMutationMaintenanceThreshold) {
    (void)memory::maintenance::run_memory_maintenance_with_reason(state, "mutation");
  }
  {
    auto reindex = memory::store::lock_memory_workspace(*root);
    reindex_after_change(state, *root, described);
  }
  return ChannelOutcome::value(success_answer());
}

ChannelOutcome archive_channel(AppState& state, const Json& payload) {
  auto request = memory::read_memory_archive_request(payload);
  if (!request) return ChannelOutcome::error(request.error());
  auto folder = hold_memory_folder_for_change(state);
  if (!folder) return ChannelOutcome::error(folder.error());
  MemoryBefore before;
  std::uint64_t described = 0;
  auto snapshot = archive_with_snapshot(state, request->id, request->reason, before, described);
  if (!snapshot) return ChannelOutcome::error(snapshot.error());
  if (auto written = persist_and_reindex(state, *snapshot, described); !written) {
    take_memory_change_back(state, before);
    return ChannelOutcome::error(written.error());
  }
  return ChannelOutcome::value(success_answer());
}

// The indexed search; when it fails, the store-side search filtered by the options. The
// index's error is written to the log: the answer alone does not show that it came from
// the slower search without bm25 ranking.
Result<std::vector<Json>> search_values(AppState& state, const memory::index::MemorySearchOptions& options) {
  auto indexed = memory::index::search_memory_records_indexed(state, options);
  if (indexed) return std::move(*indexed);
  std::cerr << "[Vantor memory index] search answered without the index: " << indexed.error() << '\n';
  return persistence::with_store(
      state, [&](const store::AppStore& store) { return memory::store::search_memory_records_with_options(store, options); });
}

ChannelOutcome search_channel(AppState& state, const Json& payload) {
  auto options = memory::read_memory_search_request(payload, 50);
  if (!options) return ChannelOutcome::error(options.error());
  auto found = search_values(state, *options);
  if (!found) return ChannelOutcome::error(found.error());
  return ChannelOutcome::value(value_array(std::move(*found)));
}

ChannelOutcome recall_channel(AppState& state, const Json& payload) {
  auto options = memory::read_memory_search_request(payload, 8);
  if (!options) return ChannelOutcome::error(options.error());
  auto found = search_values(state, *options);
  if (!found) return ChannelOutcome::error(found.error());
  const std::size_t matched = found->size();
  return ChannelOutcome::value(Json{{"query", options->query},
                                    {"matchedCount", matched},
                                    {"items", value_array(std::move(*found))},
                                    {"retrievalEngine", memory::index::kMemoryRetrievalEngine}});
}

}  // namespace

ChannelOutcome handle_memory_channel(const state::AppHandle&, AppState& state, std::string_view channel,
                                     const Json& payload) {
  if (!channel.starts_with("memory:")) return ChannelOutcome::not_mine();
  // The list waits for the lists itself, unless its first page can be answered before.
  if (channel == "memory:list") return list_channel(state, channel, false, payload);
  // Every memory channel answers from the whole lists, read beside the first answers.
  persistence::await_memory_lists(state.store_path);
  if (channel == "memory:archived") return list_channel(state, channel, true, payload);
  if (channel == "memory:history") return history_channel(state);
  if (channel == "memory:add") return add_channel(state, payload);
  if (channel == "memory:update") return update_channel(state, payload);
  if (channel == "memory:delete") return delete_channel(state, payload);
  if (channel == "memory:archive") return archive_channel(state, payload);
  if (channel == "memory:search") return search_channel(state, payload);
  if (channel == "memory:recall") return recall_channel(state, payload);
  if (channel == "memory:maintenance-status") return maintenance_status_channel(state);
  if (channel == "memory:maintenance-run") {
    return ChannelOutcome::from(memory::maintenance::run_memory_maintenance_with_reason(state, "manual"));
  }
  if (channel == "memory:rebuild-index") {
    auto rebuilt = memory::index::rebuild_memory_index_from_store(state);
    return rebuilt ? ChannelOutcome::value(success_answer()) : ChannelOutcome::error(rebuilt.error());
  }
  if (channel == "memory:diagnostics") return ChannelOutcome::from(memory::index::memory_index_diagnostics(state));
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::memory_channel
