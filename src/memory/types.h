#pragma once

// Values shared by the memory module's searches: the request of one memory search and
// one memory recalled into a chat prompt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor::memory::index {

// One memory search: what the "memory:search" and "memory:recall" channels and the
// chat prompt's recall ask for. Built from a channel payload by
// `memory::read_memory_search_request`, or filled directly.
struct MemorySearchOptions {
  std::string query;                      // empty when none was given
  std::vector<std::string> scopes;        // empty accepts every scope
  std::vector<std::string> types;         // empty accepts every type
  std::optional<std::string> project_id;  // only memories of this project
  std::optional<std::string> session_id;  // only memories of this session
  std::size_t limit = 8;                  // 0 counts as 1 wherever it is used
  bool include_archived = false;          // accept memories whose status is not "active"
};

}  // namespace vantor::memory::index

namespace vantor::memory::types {

// One memory recalled for a chat prompt; lives for one call only.
struct MemoryRecallItem {
  std::string id;
  std::string type;
  std::string content;               // trimmed and cut to 180 characters
  std::vector<std::string> reasons;  // why it was recalled ("bm25", "recent", …)
  std::vector<std::string> tags;
  double score = 0.0;                // higher is better
  std::int64_t updated_at = 0;       // updatedAt, else createdAt

  bool operator==(const MemoryRecallItem&) const = default;
};

}  // namespace vantor::memory::types
