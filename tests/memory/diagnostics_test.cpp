/*
 * Follows the memory index report through three states of one store: before the index is built,
 * after a rebuild, and after a memory has changed without another rebuild.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "memory/index.h"
#include "memory/memory_store_world.h"

namespace vantor::memory::index {
namespace {

TEST(MemoryIndexDiagnostics, ReportsExistenceCountsAndFingerprintMatch) {
  // An archived record beside an active one makes memoryCount (2) and activeCount (1) differ, so a
  // mix-up of the two would show.
  auto archived = test_world::memory_record("a", "old", 1);
  archived.status = "archived";
  test_world::MemoryStoreWorld world({test_world::memory_record("m", "now", 2), archived});

  auto first = memory_index_diagnostics(*world.state);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (Json{{"path", world.index_file().string()},
                          {"exists", false},
                          {"schemaVersion", "memory-index-v1"},
                          {"expectedSchemaVersion", "memory-index-v1"},
                          {"indexedCount", 0},
                          {"memoryCount", 2},
                          {"activeCount", 1},
                          {"fingerprintMatches", false},
                          {"retrievalEngine", "sqlite-fts5-bm25"}}));

  ASSERT_TRUE(rebuild_memory_index_from_store(*world.state));
  auto rebuilt = memory_index_diagnostics(*world.state);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ((*rebuilt)["exists"], true);
  // Both records count here, as the archived one is indexed too.
  EXPECT_EQ((*rebuilt)["indexedCount"], 2);
  EXPECT_EQ((*rebuilt)["fingerprintMatches"], true);

  // Only the content changes, not the number of memories, so comparing counts would miss it and
  // the fingerprint has to tell.
  ASSERT_TRUE(world.change([](vantor::store::AppStore& store) { store.memories[0].content = "changed"; }));
  auto stale = memory_index_diagnostics(*world.state);
  ASSERT_TRUE(stale);
  EXPECT_EQ((*stale)["fingerprintMatches"], false);
}

}  // namespace
}  // namespace vantor::memory::index
