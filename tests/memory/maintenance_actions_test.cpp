#include "memory/maintenance_actions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "record_io/codec.h"

namespace vantor::memory::maintenance {
namespace {

constexpr std::int64_t kActionsNow = 1'800'000'000'000;

vantor::store::UserMemoryRecord actions_memory(std::string id) {
  vantor::store::UserMemoryRecord memory;
  memory.id = std::move(id);
  memory.content = "old";
  memory.type = "fact";
  memory.tags = {"t"};
  memory.space_id = "space";
  memory.confidence = 0.5;
  memory.created_at = 1;
  memory.updated_at = 2;
  memory.status = "active";
  memory.revision = 3;
  return memory;
}

struct ActionsRun {
  vantor::store::AppStore store;
  MaintenanceActionCounters counters;
  store::MemoryWorkspaceSnapshot snapshot;

  explicit ActionsRun(std::vector<vantor::store::UserMemoryRecord> memories = {}) { store.memories = std::move(memories); }
  ActionsRun& apply(std::vector<Json> actions, std::string_view reason = "periodic") {
    ScopedClockPin pin(kActionsNow);
    snapshot = apply_maintenance_actions(store, std::move(actions), reason, counters);
    return *this;
  }
  std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> counts() const {
    return {counters.applied, counters.archived, counters.deleted};
  }
};

TEST(MemoryMaintenanceActions, CreateFillsDefaultsAndSkipsBlankContent) {
  ActionsRun run;
  run.apply({Json{{"type", "create"}, {"content", "  likes tea  "}}, Json{{"type", "create"}, {"content", "   "}},
             Json{{"type", "create"}}, Json("create")},
            "manual");
  ASSERT_EQ(run.store.memories.size(), 1u);
  const vantor::store::UserMemoryRecord& memory = run.store.memories[0];
  EXPECT_EQ(memory.content, "likes tea");
  EXPECT_EQ(memory.type, "general");
  EXPECT_EQ(memory.scope, "user");
  EXPECT_EQ(memory.space_id, std::nullopt);
  EXPECT_EQ(memory.confidence, 0.75);
  EXPECT_EQ(memory.status, "active");
  EXPECT_EQ(memory.revision, 1);
  EXPECT_EQ(memory.created_at, kActionsNow);
  EXPECT_EQ(memory.source, (Json{{"kind", "memory_maintenance"}, {"reason", "manual"}}));
  EXPECT_EQ(memory.id, "memory-" + std::to_string(kActionsNow));
  ASSERT_EQ(run.store.memory_history.size(), 1u);
  const vantor::store::MemoryHistoryRecord& entry = run.store.memory_history[0];
  EXPECT_EQ(entry.action, "create");
  EXPECT_EQ(entry.memory_id, memory.id);
  EXPECT_EQ(entry.origin_id, memory.id);
  EXPECT_EQ(entry.before, std::nullopt);
  EXPECT_EQ(entry.after, record_io::to_value(memory));
  EXPECT_EQ(run.counts(), std::make_tuple(1u, 0u, 0u));
  EXPECT_EQ(run.snapshot.memories, run.store.memories);
  EXPECT_EQ(run.snapshot.memory_history, run.store.memory_history);
}

TEST(MemoryMaintenanceActions, CreateReadsMembersAsGivenAndKeepsIdsApartWithinOneMillisecond) {
  ActionsRun run;
  run.apply({Json{{"type", "create"}, {"content", "a"}, {"confidence", 1.7}, {"source", nullptr},
                  {"tags", Json::array({"x", 3, "", " y "})}, {"entities", "not a list"}},
             Json{{"type", "create"}, {"content", "b"}, {"confidence", "word"}}});
  ASSERT_EQ(run.store.memories.size(), 2u);
  const auto& first = run.store.memories[0];
  EXPECT_EQ(first.confidence, 1.7);
  EXPECT_EQ(first.source, Json(nullptr));
  EXPECT_EQ(first.tags, (std::vector<std::string>{"x", "", " y "}));
  EXPECT_TRUE(first.entities.empty());
  EXPECT_EQ(run.store.memories[1].confidence, 0.75);
  EXPECT_NE(run.store.memories[0].id, run.store.memories[1].id);
  EXPECT_NE(run.store.memory_history[0].id, run.store.memory_history[1].id);
}

TEST(MemoryMaintenanceActions, UpdateClampsConfidenceKeepsRevisionAndNeverClearsPlaces) {
  struct Case {
    Json confidence;
    double stored;
  };
  for (const auto& [confidence, stored] : {Case{1.7, 1.0}, Case{-0.2, 0.0}, Case{"0.4", 0.4}, Case{" 0.4", 0.5},
                                            Case{true, 0.5}}) {
    ActionsRun run({actions_memory("m1")});
    run.apply({Json{{"type", "update"}, {"targetMemoryId", "m1"}, {"confidence", confidence}, {"spaceId", ""},
                    {"tags", Json::array()}, {"content", " new "}}});
    const auto& memory = run.store.memories[0];
    EXPECT_EQ(memory.confidence, stored) << confidence.dump();
    EXPECT_EQ(memory.space_id, "space");
    EXPECT_EQ(memory.content, "new");
    EXPECT_TRUE(memory.tags.empty());
    EXPECT_EQ(memory.revision, 3);
    EXPECT_EQ(memory.updated_at, kActionsNow);
  }

  ActionsRun bare({actions_memory("m1")});
  bare.apply({Json{{"type", "update"}, {"targetMemoryId", "m1"}}});
  const vantor::store::MemoryHistoryRecord& entry = bare.store.memory_history.at(0);
  Json before = entry.before->value();
  before["updatedAt"] = kActionsNow;
  EXPECT_EQ(before, entry.after->value());
  EXPECT_EQ(entry.origin_id, "m1");
}

TEST(MemoryMaintenanceActions, ArchiveAndDeleteRecordTheirEntries) {
  vantor::store::UserMemoryRecord archived = actions_memory("m2");
  archived.status = "archived";
  archived.archive_reason = "before";
  archived.origin_id = "origin";
  ActionsRun run({actions_memory("m1"), archived, actions_memory("m1")});
  run.apply({Json{{"type", " archive "}, {"targetMemoryId", "m2"}},
             Json{{"type", "delete"}, {"targetMemoryId", "m1"}, {"reason", "dup"}},
             Json{{"type", "Archive"}, {"targetMemoryId", "m2"}}, Json{{"type", "noop"}},
             Json{{"type", "update"}, {"targetMemoryId", "gone"}}, Json{{"type", "delete"}}});
  ASSERT_EQ(run.store.memories.size(), 2u);
  EXPECT_EQ(run.store.memories[0].id, "m2");
  EXPECT_EQ(run.store.memories[0].archive_reason, std::nullopt);
  EXPECT_EQ(run.store.memories[0].archived_at, kActionsNow);
  EXPECT_EQ(run.store.memories[0].updated_at, 2);
  EXPECT_EQ(run.store.memories[1].id, "m1");
  ASSERT_EQ(run.store.memory_history.size(), 2u);
  const auto& archive_entry = run.store.memory_history[0];
  EXPECT_EQ(archive_entry.origin_id, "origin");
  EXPECT_EQ(archive_entry.archived_memory_id, "m2");
  EXPECT_EQ(archive_entry.before->value()["archiveReason"], "before");
  const auto& delete_entry = run.store.memory_history[1];
  EXPECT_EQ(delete_entry.action, "delete");
  EXPECT_EQ(delete_entry.reason, "dup");
  EXPECT_EQ(delete_entry.after, std::nullopt);
  EXPECT_EQ(delete_entry.before->value()["id"], "m1");
  EXPECT_EQ(run.counts(), std::make_tuple(0u, 1u, 1u));
}

TEST(MemoryMaintenanceActions, LaterActionsSeeEarlierOnes) {
  ActionsRun run({actions_memory("m1")});
  run.apply({Json{{"type", "delete"}, {"targetMemoryId", "m1"}}, Json{{"type", "update"}, {"targetMemoryId", "m1"}}});
  EXPECT_TRUE(run.store.memories.empty());
  EXPECT_EQ(run.counts(), std::make_tuple(0u, 0u, 1u));

  ActionsRun empty({actions_memory("m1")});
  empty.apply({});
  EXPECT_EQ(empty.counts(), std::make_tuple(0u, 0u, 0u));
  EXPECT_EQ(empty.snapshot.memories.size(), 1u);
}

}  // namespace
}  // namespace vantor::memory::maintenance
