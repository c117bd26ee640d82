#pragma once

// The store's memories as the memory channel reads them without the index: the active
// and archived lists, archiving, and the plain text search. Nothing here locks: callers
// run these inside the store accessors.

#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "memory/types.h"
#include "store/app_store.h"

namespace vantor::memory::store {

// A memory whose status is absent or exactly "active".
bool is_active_memory(const vantor::store::UserMemoryRecord& memory);

// updatedAt, else createdAt.
std::int64_t memory_recency_key(const vantor::store::UserMemoryRecord& memory);

// Copies of the active memories, most recently changed first (ties keep store order).
std::vector<vantor::store::UserMemoryRecord> list_active_memories(const vantor::store::AppStore& store);
std::vector<vantor::store::UserMemoryRecord> active_memories_of(const std::vector<vantor::store::UserMemoryRecord>& memories);

// Copies of the archived memories, most recently archived first (an absent archivedAt
// counts as 0; ties keep store order).
std::vector<vantor::store::UserMemoryRecord> list_archived_memories(const vantor::store::AppStore& store);

// One page of the active (archived) list, in the order the two functions above give:
// copies of the page's records only, and the length of the whole list. A long list is
// ordered by position, not copied whole.
struct MemoryPage {
  std::vector<vantor::store::UserMemoryRecord> records;
  std::size_t total = 0;
};
MemoryPage active_memory_page(const vantor::store::AppStore& store, std::size_t offset, std::size_t limit);
// The same of a list of memories; `positions`, when given, is filled with each record's
// place in `memories`.
MemoryPage active_memory_page_of(const std::vector<vantor::store::UserMemoryRecord>& memories, std::size_t offset,
                                 std::size_t limit, std::vector<std::size_t>* positions = nullptr);
MemoryPage archived_memory_page(const vantor::store::AppStore& store, std::size_t offset, std::size_t limit);

// Marks the first memory with exactly this id archived (time and reason) and appends
// one "archive" history entry. False, and nothing changed, when there is no such id.
bool archive_memory_record(vantor::store::AppStore& store, std::string_view id, std::string_view reason);
// The same, finding the memory and a free history id through `ids` when given (the
// memory folder's texts hold the lists) instead of along the lists; gives the
// position of the memory archived.
struct MemoryIdsInUse;
std::optional<std::size_t> archive_memory_record_at(vantor::store::AppStore& store, std::string_view id,
                                                    std::string_view reason, const MemoryIdsInUse* ids);

// The active memories matching the query by content, type or a tag (lower-cased
// substring), as JSON objects with "score" and "matchReasons", best first. A blank
// query matches every active memory with score 0.5 and ["recent"].
std::vector<Json> search_memory_records(const vantor::store::AppStore& store, std::string_view query);
std::vector<Json> search_memory_list(const std::vector<vantor::store::UserMemoryRecord>& memories, std::string_view query);

// The store-side search of the channels: the plain search, then the options' match
// rule, then at most `limit` values (0 counts as 1).
std::vector<Json> search_memory_records_with_options(const vantor::store::AppStore& store, const index::MemorySearchOptions& options);

// A fresh memory id "memory-<now>", or history id "memory-history-<now>", with "-2",
// "-3", … added when a memory (or history entry) of the store already has it. Two
// changes in one millisecond would otherwise share an id, and updates and archives
// would then hit the wrong record.
std::string unused_memory_id(const vantor::store::AppStore& store, std::int64_t now);
std::string unused_memory_history_id(const vantor::store::AppStore& store, std::int64_t now);
// The same, asking `in_use` whether an id is taken instead of looking along the list.
std::string unused_memory_id(std::int64_t now, const std::function<bool(const std::string&)>& in_use);
std::string unused_memory_history_id(std::int64_t now, const std::function<bool(const std::string&)>& in_use);

}  // namespace vantor::memory::store
