#include "memory/mutations.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/clock.h"

namespace vantor::memory {

std::string unique_memory_id(std::string_view kind, std::int64_t now_ms,
                             const std::function<bool(std::string_view)>& taken) {
  std::string base = fmt::format("{}-{}", kind, now_ms);
  if (!taken(base)) return base;
  for (std::int64_t suffix = 1;; ++suffix) {
    std::string candidate = fmt::format("{}-{}", base, suffix);
    if (!taken(candidate)) return candidate;
  }
}

std::string new_memory_record_id(const AppStore& store) {
  return unique_memory_id("memory", now_ms(), [&](std::string_view id) {
    return std::ranges::any_of(store.memories, [&](const UserMemoryRecord& memory) { return memory.id == id; });
  });
}

std::string new_memory_history_id(const AppStore& store) {
  return unique_memory_id("memory-history", now_ms(), [&](std::string_view id) {
    return std::ranges::any_of(store.memory_history,
                               [&](const MemoryHistoryRecord& entry) { return entry.id == id; });
  });
}

}  // namespace vantor::memory
