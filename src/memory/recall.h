#pragma once

// The recall of long-term memories for a chat turn: which memories fit the turn's
// runtime mode and session, asked of the full-text index first and found by a scan of
// the store's active memories when the index has nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "memory/types.h"
#include "store/memory_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::memory::types {

// The recall of one chat turn.
struct MemoryRecallSummary {
  std::string query;                    // the runtime mode and the session's context terms
  std::vector<MemoryRecallItem> items;  // best first
  std::string summary_text;             // one "- [type] content" line per item
  std::size_t active_count = 0;         // active memories when the query was built
  std::size_t recalled_count = 0;       // items.size()
};

}  // namespace vantor::memory::types

namespace vantor::memory::recall {

// The recall query: the runtime mode and the session's "advisorId", "contextType" and
// "intent" metadata texts, blank parts left out, joined by single blanks.
std::string memory_recall_query(std::string_view runtime_mode, const std::vector<std::string>& context_terms);

// The store-side recall over `active` (the active list, newest first): a blank query
// takes every memory as "recent" (0.35); otherwise content (0.9), type (0.4) and the
// first matching tag (0.5) by lower-cased substring, memories scoring nothing left out.
// Sorted by score, then newest first; at most `limit` items (0 counts as 1).
std::vector<types::MemoryRecallItem> scan_memories_for_recall(const std::vector<vantor::store::UserMemoryRecord>& active,
                                                              std::string_view query, std::size_t limit);

// The items as "- [type] content" lines joined by line feeds.
std::string memory_recall_lines(const std::vector<types::MemoryRecallItem>& items);

// The recall for a turn in `runtime_mode`: the index's matches for the query when it
// has any, else the store scan. The query is the user's message when the turn has one
// (what the user asks about decides which memories matter), else the runtime mode and
// the session's context terms. Fails only with the store lock's error.
Result<types::MemoryRecallSummary> build_memory_recall_summary(AppState& state, std::string_view runtime_mode,
                                                               std::optional<std::string_view> session_id,
                                                               std::size_t limit, std::string_view user_message = {});

}  // namespace vantor::memory::recall
