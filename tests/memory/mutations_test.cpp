/*
 * Checks what adding and updating a memory does to an application store held in memory. A request
 * is built by hand or read from a channel payload, then applied to the store. A successful change
 * leaves the new record in the store, appends one history entry and returns the record with a
 * snapshot of the lists. An add also returns the maintenance status moved on by one. Ids and times
 * come from the clock, so tests that compare them pin it first, before the change is made.
 */
#include "memory/mutations.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "memory/maintenance.h"
#include "memory/payload.h"

namespace vantor::memory {
namespace {

// The expected ids below spell this number out as text, so changing it means changing them too.
constexpr std::int64_t kMutationNow = 1'800'000'000'000;

// The request the channel builds for an empty payload.
MemoryAddRequest default_add_request() {
  MemoryAddRequest request;
  request.type = "general";
  request.scope = "user";
  return request;
}

// The add request of a channel payload, as "memory:add" reads it.
MemoryAddRequest add_request(const Json& payload) {
  // A refused payload is reported here, and the default request lets the caller go on without
  // reading a value that is not there.
  auto request = read_memory_add_request(payload);
  EXPECT_TRUE(request) << payload.dump() << ": " << request.error();
  return request ? *request : default_add_request();
}

// The update of one memory by a channel payload, as "memory:update" reads it.
Result<MemoryUpdateOutcome> update_by_payload(vantor::store::AppStore& store, std::string_view id, Json payload) {
  // The payload is a copy, so the caller's case stays as it was. It must be an object or null,
  // since a key cannot be set on other kinds of JSON.
  payload["id"] = std::string(id);
  auto request = read_memory_update_request(payload);
  // A refusal by the reader comes back the same way as a failed update, so callers look at one
  // result.
  if (!request) return fail(std::move(request.error()));
  return update_memory_record(store, *request);
}

// Revision and update time keep their defaults: the first update therefore leads to revision 2,
// and the earlier state shows no update time. The filled fields let a test tell a kept value from
// a cleared one.
vantor::store::UserMemoryRecord stored_memory(std::string id) {
  vantor::store::UserMemoryRecord memory;
  memory.id = std::move(id);
  memory.content = "likes tea";
  memory.type = "preference";
  memory.tags = {"drink"};
  memory.scope = "user";
  memory.space_id = "space-a";
  memory.created_at = 100;
  return memory;
}

TEST(MemoryAdd, AnEmptyPayloadGivesTheDefaultRecordAndOneCreateEntry) {
  vantor::store::AppStore store;
  store.active_space_id = "space-a";
  ScopedClockPin pin(kMutationNow);
  MemoryAddOutcome added = add_memory_record(store, default_add_request());

  // The whole record is compared, so a field added to the JSON form must be added here too. Values
  // that were never given appear as null and are not left out.
  const Json expected{{"id", "memory-1800000000000"}, {"content", ""}, {"type", "general"},
                      {"tags", Json::array()}, {"entities", Json::array()}, {"scope", "user"},
                      {"spaceId", "space-a"}, {"projectId", nullptr}, {"sessionId", nullptr},
                      {"source", {{"kind", "tool"}}}, {"confidence", 0.75}, {"createdAt", kMutationNow},
                      {"updatedAt", kMutationNow}, {"lastAccessed", nullptr}, {"status", "active"},
                      {"archivedAt", nullptr}, {"archiveReason", nullptr}, {"originId", nullptr},
                      {"canonicalKey", nullptr}, {"revision", 1}, {"lastConflictAt", nullptr}};
  EXPECT_EQ(write_record_value(added.record), expected);
  ASSERT_EQ(store.memories.size(), 1u);
  EXPECT_EQ(store.memories[0], added.record);
  ASSERT_EQ(store.memory_history.size(), 1u);
  // The record has no origin of its own, so the entry names the memory's id as the origin. A
  // create has no earlier state, hence the null "before".
  EXPECT_EQ(write_record_value(store.memory_history[0]),
            (Json{{"id", "memory-history-1800000000000"}, {"memoryId", "memory-1800000000000"},
                  {"originId", "memory-1800000000000"}, {"action", "create"}, {"reason", nullptr},
                  {"timestamp", kMutationNow}, {"before", nullptr}, {"after", expected},
                  {"archivedMemoryId", nullptr}}));
  // The snapshot is taken after the change: it already holds the new record and its history entry.
  EXPECT_EQ(added.snapshot.memories, store.memories);
  EXPECT_EQ(added.snapshot.memory_history, store.memory_history);
}

TEST(MemoryAdd, PayloadValuesAndTheirFallbacks) {
  struct Case {
    const char* name;
    Json payload;
    std::string active_space;
    Json expect_space;
    Json expect_confidence;
  };
  // An add keeps a confidence of 1.7 as it is, while an update brings the same number down to 1.0
  // (see PatchRules). The space is the trimmed payload value if any text is left, else the active
  // space, even if that is empty.
  const Case cases[] = {
      {"confidence above one is kept", {{"confidence", 1.7}}, "s", "s", 1.7},
      {"confidence as numeric text", {{"confidence", "0.4"}}, "s", "s", 0.4},
      {"blank spaceId takes the active space", {{"spaceId", "  "}}, "s", "s", 0.75},
      {"no active space stores an empty text", Json::object(), "", "", 0.75},
      {"spaceId is trimmed", {{"spaceId", " p "}}, "s", "p", 0.75},
  };
  for (const Case& c : cases) {
    vantor::store::AppStore store;
    store.active_space_id = c.active_space;
    Json record = write_record_value(add_memory_record(store, add_request(c.payload)).record);
    EXPECT_EQ(record["spaceId"], c.expect_space) << c.name;
    EXPECT_EQ(record["confidence"], c.expect_confidence) << c.name;
  }

  vantor::store::AppStore store;
  MemoryAddRequest request = default_add_request();
  // An explicit null source is stored as null. A source that is left unset becomes the "tool" kind
  // seen in the default record.
  request.source = Json(nullptr);
  EXPECT_EQ(write_record_value(add_memory_record(store, request).record)["source"], nullptr);
  vantor::store::UserMemoryRecord scoped =
      add_memory_record(store, add_request(Json{{"projectId", " p1 "}, {"sessionId", ""}})).record;
  // Ids are trimmed, and one that is empty is stored as missing, not as an empty text.
  EXPECT_EQ(scoped.project_id, "p1");
  EXPECT_EQ(scoped.session_id, std::nullopt);
}

// Adds in one millisecond (an import's batch) must not share ids, or an update or an
// archive reaches the wrong memory.
TEST(MemoryAdd, AddsWithinOneMillisecondGetDistinctIdsAndUpdatesReachTheirOwnRecord) {
  vantor::store::AppStore store;
  ScopedClockPin pin(kMutationNow);
  std::set<std::string> ids;
  std::set<std::string> history_ids;
  // The pinned clock gives all thirty adds the same time, so the time alone cannot tell their ids
  // apart.
  for (int i = 0; i < 30; ++i) {
    MemoryAddRequest request = default_add_request();
    request.content = "memory " + std::to_string(i);
    ids.insert(add_memory_record(store, request).record.id);
  }
  for (const auto& entry : store.memory_history) history_ids.insert(entry.id);
  ASSERT_EQ(ids.size(), 30u);
  ASSERT_EQ(store.memories.size(), 30u);
  EXPECT_EQ(history_ids.size(), 30u);
  // A first add into an empty store gets the bare id, as the default record shows. A later one in
  // the same millisecond carries a suffix such as "-2".
  EXPECT_TRUE(ids.contains("memory-1800000000000-2")) << *ids.begin();

  // A record from the middle is chosen on purpose: if ids were shared, a search by id could stop
  // at an earlier record, and the check of record 0 would show it.
  auto updated = update_by_payload(store, store.memories[7].id, Json{{"content", "changed"}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(store.memories[7].content, "changed");
  EXPECT_EQ(store.memories[0].content, "memory 0");
  EXPECT_NE(store.memory_history.back().id, store.memory_history.front().id);
  // Collected anew because the update added an entry under the same pinned time: thirty creates
  // and one update make 31 ids.
  std::set<std::string> all_history_ids;
  for (const auto& entry : store.memory_history) all_history_ids.insert(entry.id);
  EXPECT_EQ(all_history_ids.size(), 31u);
}

TEST(MemoryAdd, MovesTheMaintenanceStatusOnByOnePendingChange) {
  struct Case {
    const char* name;
    std::optional<Json> previous;
    std::int64_t expect_count;
    std::int64_t expect_delay;
  };
  // The new count sets the delay: 4 becomes 5 and is due after 900'000, while counts of 1 and -8
  // wait 5'400'000. A count that is not a whole number is dropped and not converted, so "3" leads
  // to 1 and not to 4.
  const Case cases[] = {
      {"no status at all", std::nullopt, 1, 5'400'000},
      {"fourth pending change", Json{{"pendingMutations", 4}, {"lockState", "other"}}, 5, 900'000},
      {"count as text restarts", Json{{"pendingMutations", "3"}}, 1, 5'400'000},
      {"count as fraction restarts", Json{{"pendingMutations", 2.5}}, 1, 5'400'000},
      {"negative count", Json{{"pendingMutations", -9}}, -8, 5'400'000},
  };
  for (const Case& c : cases) {
    vantor::store::AppStore store;
    MemoryAddRequest request = default_add_request();
    // The previous status travels with the request. When it is missing, the settings copy is
    // looked at, as the last part of this test shows.
    request.previous_status = c.previous;
    ScopedClockPin pin(kMutationNow);
    Json status = add_memory_record(store, request).status;
    EXPECT_EQ(status["pendingMutations"], c.expect_count) << c.name;
    EXPECT_EQ(status["nextScheduledAt"], kMutationNow + c.expect_delay) << c.name;
    EXPECT_EQ(status["lastReason"], "mutation") << c.name;
    EXPECT_EQ(status.size(), 11u) << c.name;
    // The store keeps the due time as decimal text, while the status holds it as a number.
    EXPECT_EQ(store.kestrix_state.next_maintenance_at, std::to_string(kMutationNow + c.expect_delay)) << c.name;
  }

  // Without a status file the settings copy counts, and is gone afterwards.
  vantor::store::AppStore store;
  // The copy is JSON text inside a settings value, hence the dump. The unrelated key is there to
  // show that the copy alone is removed.
  store.settings = Json{{"vantor_memory_maintenance_status_json", Json{{"pendingMutations", 2}, {"lastSummary", "done"}}.dump()},
                        {"other", 1}};
  Json status = add_memory_record(store, default_add_request()).status;
  // The 2 from the settings copy plus this add.
  EXPECT_EQ(status["pendingMutations"], 3);
  EXPECT_EQ(status["lastSummary"], "done");
  EXPECT_EQ(store.settings, (Json{{"other", 1}}));
}

TEST(MemoryUpdate, PatchRules) {
  struct Case {
    const char* name;
    Json payload;
    Json expect;  // the keys of the record's JSON form that must hold these values
  };
  // A missing key, a null and a blank text mean different things. A missing key keeps the old
  // value, null empties the tags, and a blank text clears the space but keeps scope and content. A
  // confidence is clamped to 0 through 1, so 1.7 becomes 1.0 and -0.2 becomes 0.0. NaN passes the
  // clamp and shows as null in the JSON form.
  const Case cases[] = {
      {"confidence above one is clamped", {{"confidence", 1.7}}, {{"confidence", 1.0}}},
      {"confidence below zero is clamped", {{"confidence", -0.2}}, {{"confidence", 0.0}}},
      {"confidence text that reads as NaN is kept", {{"confidence", "nan"}}, {{"confidence", nullptr}}},
      {"tags null empties them", {{"tags", nullptr}}, {{"tags", Json::array()}}},
      {"no tags key keeps them", {{"content", "  x  "}}, {{"tags", {"drink"}}, {"content", "x"}}},
      {"empty spaceId clears it", {{"spaceId", ""}}, {{"spaceId", nullptr}}},
      {"blank scope keeps it", {{"scope", "  "}}, {{"scope", "user"}}},
      {"blank content keeps it", {{"content", " "}}, {{"content", "likes tea"}}},
      {"memoryType when type is absent", {{"memoryType", "fact"}}, {{"type", "fact"}}},
      {"type wins over memoryType", {{"type", "a"}, {"memoryType", "b"}}, {{"type", "a"}}},
      {"entities from a comma text", {{"entities", "x, y"}}, {{"entities", {"x", "y"}}}},
      {"source null stays null", {{"source", nullptr}}, {{"source", nullptr}}},
      {"an id alone changes nothing else", Json::object(), {{"content", "likes tea"}, {"revision", 2}}},
  };
  for (const Case& c : cases) {
    vantor::store::AppStore store;
    store.memories.push_back(stored_memory("m1"));
    // A source that is set beforehand makes the null case show a real change.
    store.memories[0].source = Json{{"kind", "chat"}};
    auto updated = update_by_payload(store, "m1", c.payload);
    ASSERT_TRUE(updated) << c.name;
    Json record = write_record_value(store.memories[0]);
    // Compares the named keys alone, so a case lists just what its rule is about.
    for (const auto& [key, value] : c.expect.items()) EXPECT_EQ(record[key], value) << c.name << " " << key;
    // The revision goes from 1 to 2 and one history entry is written even when the payload held
    // nothing but the id.
    EXPECT_EQ(record["revision"], 2) << c.name;
    EXPECT_EQ(store.memory_history.size(), 1u) << c.name;
  }
}

TEST(MemoryUpdate, AReasonOnlyUpdateRecordsBeforeAndAfterThatDifferInTimeAndRevision) {
  vantor::store::AppStore store;
  // A second record stands ahead of the target, so an update that took the first one would be
  // noticed.
  store.memories.push_back(stored_memory("m0"));
  store.memories.push_back(stored_memory("m1"));
  store.memories[1].revision = 4;
  store.memories[1].status = "archived";  // archived memories are updated like any other
  // With an origin set, the history entry must name it. The memory's own id serves there when the
  // record has none.
  store.memories[1].origin_id = "root";
  ScopedClockPin pin(kMutationNow);
  auto updated = update_by_payload(store, "m1", Json{{"reason", " tidy "}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->record, store.memories[1]);
  EXPECT_EQ(store.memories[1].revision, 5);
  ASSERT_EQ(store.memory_history.size(), 1u);
  const vantor::store::MemoryHistoryRecord& entry = store.memory_history[0];
  EXPECT_EQ(entry.action, "update");
  EXPECT_EQ(entry.reason, "tidy");
  EXPECT_EQ(entry.memory_id, "m1");
  EXPECT_EQ(entry.origin_id, "root");
  // The entry holds both states of the record in full, not a list of changed fields.
  Json before = entry.before->value();
  Json after = entry.after->value();
  EXPECT_EQ(before["updatedAt"], nullptr);
  EXPECT_EQ(after["updatedAt"], kMutationNow);
  EXPECT_EQ(after["revision"], 5);
  // Time and revision are the two fields that may differ when nothing but a reason is given. With
  // them taken out, the two states must be equal.
  before.erase("updatedAt"), before.erase("revision"), after.erase("updatedAt"), after.erase("revision");
  EXPECT_EQ(before, after);
  EXPECT_EQ(updated->snapshot.memory_history, store.memory_history);
}

TEST(MemoryUpdate, AnUnknownIdChangesNothing) {
  vantor::store::AppStore store;
  store.memories.push_back(stored_memory("m1"));
  // A full copy of the store, so the comparison below does not look at the object that was handed
  // to the update.
  const vantor::store::AppStore before = store;
  auto updated = update_by_payload(store, "x", Json{{"content", "new"}});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "memory not found: x");
  // The lookup has to fail before anything is written: neither a record nor a history entry may
  // come from an unknown id.
  EXPECT_EQ(store.memories, before.memories);
  EXPECT_TRUE(store.memory_history.empty());
}

}  // namespace
}  // namespace vantor::memory
