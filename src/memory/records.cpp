/*
 * Lists, pages, searches and archives memories by walking the record vectors directly, and picks
 * free ids for new records. Listing and paging share the activity test and the recency key, so
 * both give the same order; the list functions copy and sort whole records, while paging sorts
 * small key entries and copies one page. Searches turn matching active memories into JSON values
 * that carry their score. Archiving is the one operation here that changes the store: it marks the
 * record in place, appends a history entry and then announces the change.
 */
#include "memory/records.h"

#include <functional>

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "http_utils/text.h"
#include "memory/payload.h"
#include "memory/store_files.h"
#include "record_io/codec.h"

namespace vantor::memory::store {

namespace {

bool contains_text(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// A missing or non-numeric score reads as 0.0, so such a value sorts behind those with a positive
// score instead of throwing.
double score_of(const Json& value) {
  auto found = value.find("score");
  return found != value.end() && found->is_number() ? found->get<double>() : 0.0;
}

// The id, or the id with "-2", "-3", … when `taken` already holds it.
template <class Taken>
std::string first_unused(std::string base, const Taken& taken) {
  if (!taken.contains(base)) return base;
  // Counting starts at 2 because the bare id is the first: with "memory-5" and "memory-5-2" taken,
  // the result is "memory-5-3".
  for (std::size_t n = 2;; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (!taken.contains(candidate)) return candidate;
  }
}

}  // namespace

// A status other than "active" or "archived" puts a memory in neither list, since the archived
// list asks for its exact word too.
bool is_active_memory(const vantor::store::UserMemoryRecord& memory) { return !memory.status || *memory.status == "active"; }

std::int64_t memory_recency_key(const vantor::store::UserMemoryRecord& memory) {
  return memory.updated_at.value_or(memory.created_at);
}

std::vector<vantor::store::UserMemoryRecord> active_memories_of(const std::vector<vantor::store::UserMemoryRecord>& memories) {
  std::vector<vantor::store::UserMemoryRecord> active;
  for (const auto& memory : memories) {
    if (is_active_memory(memory)) active.push_back(memory);
  }
  std::stable_sort(active.begin(), active.end(), [](const vantor::store::UserMemoryRecord& a, const vantor::store::UserMemoryRecord& b) {
    return memory_recency_key(a) > memory_recency_key(b);
  });
  return active;
}

std::vector<vantor::store::UserMemoryRecord> list_active_memories(const vantor::store::AppStore& store) { return active_memories_of(store.memories); }

std::vector<vantor::store::UserMemoryRecord> list_archived_memories(const vantor::store::AppStore& store) {
  std::vector<vantor::store::UserMemoryRecord> archived;
  for (const auto& memory : store.memories) {
    if (memory.status && *memory.status == "archived") archived.push_back(memory);
  }
  std::stable_sort(archived.begin(), archived.end(), [](const vantor::store::UserMemoryRecord& a, const vantor::store::UserMemoryRecord& b) {
    return a.archived_at.value_or(0) > b.archived_at.value_or(0);
  });
  return archived;
}

namespace {

// The records that `keep` accepts, by `key` from the highest down and ties in store
// order (what a stable sort of copies gives), from `offset` on, at most `limit`.
template <class Keep, class Key>
MemoryPage memory_page(const std::vector<vantor::store::UserMemoryRecord>& memories, std::size_t offset, std::size_t limit,
                       Keep keep, Key key, std::vector<std::size_t>* positions = nullptr) {
  // Sorting these pairs moves two integers per swap instead of a whole record with its strings and
  // tags.
  struct Entry {
    std::int64_t key;
    std::size_t at;
  };
  std::vector<Entry> entries;
  for (std::size_t at = 0; at < memories.size(); ++at) {
    if (keep(memories[at])) entries.push_back({key(memories[at]), at});
  }
  MemoryPage page;
  page.total = entries.size();
  // A page past the end still reports the total. Returning here also keeps the subtraction below
  // from wrapping around, as both sizes are unsigned.
  if (offset >= entries.size()) return page;
  // The limit is cut to what remains before it is added, so a huge limit cannot overflow the sum.
  // With 10 entries, offset 8 and limit 5, end is 8 + 2 = 10.
  const std::size_t end = offset + std::min(limit, entries.size() - offset);
  // std::partial_sort is not stable, so the position breaks ties explicitly; without it, equal
  // keys could repeat or go missing between pages.
  const auto before = [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key > b.key : a.at < b.at; };
  // Only the first `end` entries are put in order; those behind them stay unordered and must not
  // be read as a sequence.
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(end), entries.end(), before);
  page.records.reserve(end - offset);
  for (std::size_t index = offset; index < end; ++index) page.records.push_back(memories[entries[index].at]);
  if (positions) {
    positions->clear();
    for (std::size_t index = offset; index < end; ++index) positions->push_back(entries[index].at);
  }
  return page;
}

}  // namespace

MemoryPage active_memory_page(const vantor::store::AppStore& store, std::size_t offset, std::size_t limit) {
  return active_memory_page_of(store.memories, offset, limit);
}

MemoryPage active_memory_page_of(const std::vector<vantor::store::UserMemoryRecord>& memories, std::size_t offset,
                                 std::size_t limit, std::vector<std::size_t>* positions) {
  return memory_page(memories, offset, limit, is_active_memory, memory_recency_key, positions);
}

MemoryPage archived_memory_page(const vantor::store::AppStore& store, std::size_t offset, std::size_t limit) {
  return memory_page(
      store.memories, offset, limit,
      [](const vantor::store::UserMemoryRecord& memory) { return memory.status && *memory.status == "archived"; },
      [](const vantor::store::UserMemoryRecord& memory) { return memory.archived_at.value_or(0); });
}

bool archive_memory_record(vantor::store::AppStore& store, std::string_view id, std::string_view reason) {
  return archive_memory_record_at(store, id, reason, nullptr).has_value();
}

std::optional<std::size_t> archive_memory_record_at(vantor::store::AppStore& store, std::string_view id,
                                                    std::string_view reason, const MemoryIdsInUse* ids) {
  std::vector<vantor::store::UserMemoryRecord>::iterator memory;
  // The lookup answers with a position in `store.memories`, so `ids` has to be in step with that
  // vector; here only the range is checked. Both branches return before anything is changed.
  if (ids) {
    const auto at = ids->first_memory_at(std::string(id));
    if (!at || *at >= store.memories.size()) return std::nullopt;
    memory = store.memories.begin() + static_cast<std::ptrdiff_t>(*at);
  } else {
    memory = std::find_if(store.memories.begin(), store.memories.end(),
                          [&](const vantor::store::UserMemoryRecord& candidate) { return candidate.id == id; });
    if (memory == store.memories.end()) return std::nullopt;
  }
  memory->status = "archived";
  memory->archived_at = now_i64();
  memory->archive_reason = std::string(reason);

  vantor::store::MemoryHistoryRecord entry;
  entry.id = ids ? unused_memory_history_id(now_i64(), ids->history) : unused_memory_history_id(store, now_i64());
  entry.memory_id = memory->id;
  entry.origin_id = memory->id;
  entry.action = "archive";
  entry.reason = std::string(reason);
  entry.timestamp = now_i64();
  // Taken after the three archive fields are set, so the history entry holds the record in its
  // archived state.
  entry.after = record_io::to_value(*memory);
  entry.archived_memory_id = memory->id;
  // The iterator stays valid up to here because only the history vector grows in this function,
  // not `store.memories`.
  const auto position = static_cast<std::size_t>(memory - store.memories.begin());
  store.memory_history.push_back(std::move(entry));
  vantor::store::note_memory_lists_changed(store);
  return position;
}

std::vector<Json> search_memory_list(const std::vector<vantor::store::UserMemoryRecord>& memories, std::string_view query) {
  const std::string q = http_utils::text::unicode_lower(trim_text(query));
  std::vector<Json> found;
  for (const auto& memory : memories) {
    if (!is_active_memory(memory)) continue;
    // This score stands for a blank query alone; otherwise it restarts at zero and adds up. A
    // query found in content, type and a tag gives 0.88 + 0.35 + 0.45 = 1.68, one found in a tag
    // alone 0.45.
    double score = 0.5;
    Json reasons = Json::array();
    if (q.empty()) {
      reasons.push_back("recent");
    } else {
      score = 0.0;
      if (contains_text(http_utils::text::unicode_lower(memory.content), q)) {
        score = 0.88;
        reasons.push_back("content");
      }
      if (contains_text(http_utils::text::unicode_lower(memory.type), q)) {
        score += 0.35;
        reasons.push_back("type");
      }
      for (const auto& tag : memory.tags) {
        if (contains_text(http_utils::text::unicode_lower(tag), q)) {
          score += 0.45;
          reasons.push_back("tags");
          // One matching tag is enough: further ones would raise the score and repeat "tags" in
          // the reasons.
          break;
        }
      }
      if (score <= 0.0) continue;
    }
    Json value = record_io::to_value(memory);
    value["score"] = score;
    value["matchReasons"] = std::move(reasons);
    found.push_back(std::move(value));
  }
  // Equal scores keep the order of the input, so a blank query, where every score is 0.5, returns
  // the active memories in list order.
  std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) { return score_of(a) > score_of(b); });
  return found;
}

std::vector<Json> search_memory_records(const vantor::store::AppStore& store, std::string_view query) {
  return search_memory_list(store.memories, query);
}

std::vector<Json> search_memory_records_with_options(const vantor::store::AppStore& store, const index::MemorySearchOptions& options) {
  const std::size_t wanted = std::max<std::size_t>(options.limit, 1);
  std::vector<Json> kept;
  for (auto& value : search_memory_records(store, options.query)) {
    // The limit counts kept values, not examined ones: with a limit of 2 and the best match
    // rejected by the options, the second and third can still fill the result.
    if (kept.size() >= wanted) break;
    if (memory_value_matches_options(value, options)) kept.push_back(std::move(value));
  }
  return kept;
}

namespace {

// Every id `first_unused` may try begins with `base`, so only the ids of the list that
// do are gathered: a look along the list instead of a set of every id at each change.
template <class List>
std::string first_unused_in(const List& list, std::string base) {
  // The views point into the list's own id strings, so the list must not change while the set is
  // in use.
  std::unordered_set<std::string_view> taken;
  for (const auto& item : list) {
    // The prefix test may gather more than needed, such as "memory-57" for the base "memory-5";
    // that does no harm, because the set is then asked for whole ids.
    if (item.id.starts_with(base)) taken.insert(item.id);
  }
  return first_unused(std::move(base), taken);
}

// An id set answered by a predicate.
struct AskedIds {
  // Held by reference, so the predicate must outlive this object; here it is used only as a
  // temporary within one call.
  const std::function<bool(const std::string&)>& in_use;
  bool contains(const std::string& id) const { return in_use(id); }
};

}  // namespace

std::string unused_memory_id(std::int64_t now, const std::function<bool(const std::string&)>& in_use) {
  return first_unused("memory-" + std::to_string(now), AskedIds{in_use});
}

std::string unused_memory_history_id(std::int64_t now, const std::function<bool(const std::string&)>& in_use) {
  return first_unused("memory-history-" + std::to_string(now), AskedIds{in_use});
}

std::string unused_memory_id(const vantor::store::AppStore& store, std::int64_t now) {
  return first_unused_in(store.memories, "memory-" + std::to_string(now));
}

std::string unused_memory_history_id(const vantor::store::AppStore& store, std::int64_t now) {
  return first_unused_in(store.memory_history, "memory-history-" + std::to_string(now));
}

}  // namespace vantor::memory::store
