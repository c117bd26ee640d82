#include "memory/mutations.h"

#include <set>

#include <gtest/gtest.h>

namespace vantor::memory {
namespace {

TEST(MemoryIds, ClashGetsTheNextFreeSuffix) {
  std::set<std::string> taken{"memory-42", "memory-42-1"};
  auto is_taken = [&](std::string_view id) { return taken.contains(std::string(id)); };
  EXPECT_EQ(unique_memory_id("memory", 43, is_taken), "memory-43");
  EXPECT_EQ(unique_memory_id("memory", 42, is_taken), "memory-42-2");
}

TEST(MemoryIds, StoreIdsStayDistinctWithinOneMillisecond) {
  AppStore store;
  std::set<std::string> ids;
  std::set<std::string> history_ids;
  for (int i = 0; i < 20; ++i) {
    UserMemoryRecord memory;
    memory.id = new_memory_record_id(store);
    store.memories.push_back(memory);
    ids.insert(memory.id);
    MemoryHistoryRecord entry;
    entry.id = new_memory_history_id(store);
    store.memory_history.push_back(entry);
    history_ids.insert(entry.id);
  }
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(history_ids.size(), 20u);
  for (const auto& id : history_ids) EXPECT_TRUE(id.starts_with("memory-history-")) << id;
}

}  // namespace
}  // namespace vantor::memory
