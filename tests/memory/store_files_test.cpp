/*
 * Checks that the memory folder's files follow the store: catalog.json and history.json hold the
 * full lists, MEMORY.md a short digest, and journals take small changes between whole writes. The
 * usual path is to change the store, take a snapshot within that same change, then persist it;
 * snapshots carry a sequence so that a late write cannot undo a newer one. A second kind of
 * snapshot puts the lists straight into the folder's cached texts, and the tests take it while
 * holding the folder lock. Plain store operations such as archiving, id choice and search are
 * tested on a bare store without files.
 */
#include "memory/store_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "memory/memory_store_world.h"
#include "memory/mutations.h"
#include "memory/records.h"
#include "record_io/codec.h"
#include "workspace/loaders/memory.h"
#include "workspace/workspace.h"

namespace vantor::memory::store {
namespace {

using test_world::memory_record;
using test_world::MemoryStoreWorld;

// Binary mode keeps newlines as they are, so comparisons are of exact bytes. A file that cannot be
// opened reads as empty text, which the journal test relies on before catalog.json first exists.
std::string read_text_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps order and duplicates, so comparing the result checks the sequence of a list and not just
// its members.
std::vector<std::string> ids_of(const std::vector<vantor::store::UserMemoryRecord>& memories) {
  std::vector<std::string> ids;
  for (const auto& memory : memories) ids.push_back(memory.id);
  return ids;
}

TEST(MemoryWorkspaceFiles, WriteCatalogHistoryAndDigestInTheirExactShapes) {
  // The spaces around the content are there to show a difference: the catalog keeps them, the
  // digest trims them.
  auto first = memory_record("m1", "  喜欢喝咖啡  ", 10, "preference");
  first.tags = {"饮品"};
  // The keys are given as "z" then "a"; the expected file has them sorted, at this nested level
  // too.
  first.source = Json{{"kind", "tool"}, {"detail", Json{{"z", 1}, {"a", 2}}}};
  first.confidence = 0.5;
  auto second = memory_record("m2", "住在上海", 20);
  // An archived memory stays in the catalog but must be missing from the digest.
  second.status = "archived";
  MemoryStoreWorld world({first, second});
  ASSERT_TRUE(world.change([](vantor::store::AppStore& store) {
    // The record is filled by position: id, memory id, origin id, action, reason, timestamp,
    // before, after and archived memory id. Reordering the fields of the struct would silently
    // swap the strings here.
    store.memory_history.push_back(
        vantor::store::MemoryHistoryRecord{"h1", "m2", "m2", "archive", "why", 5, std::nullopt, Json{{"id", "m2"}}, "m2"});
  }));

  Result<void> written;
  {
    // The digest prints its generation time, so the clock is pinned around both the snapshot and
    // the write; whichever of them reads it gets the same value.
    ScopedClockPin pin(1'700'000'000'123);
    auto snapshot = *persistence::with_store(*world.state, take_memory_workspace_snapshot);
    written = persist_memory_workspace_state(*world.state, snapshot);
  }
  ASSERT_TRUE(written) << written.error();

  // Unset fields are written as null rather than left out, lists without entries as [], keys in
  // alphabetical order, and the text ends without a newline.
  EXPECT_EQ(read_text_of(world.memory_folder() / "catalog.json"), R"({
  "memories": [
    {
      "archiveReason": null,
      "archivedAt": null,
      "canonicalKey": null,
      "confidence": 0.5,
      "content": "  喜欢喝咖啡  ",
      "createdAt": 10,
      "entities": [],
      "id": "m1",
      "lastAccessed": null,
      "lastConflictAt": null,
      "originId": null,
      "projectId": null,
      "revision": null,
      "scope": null,
      "sessionId": null,
      "source": {
        "detail": {
          "a": 2,
          "z": 1
        },
        "kind": "tool"
      },
      "spaceId": null,
      "status": null,
      "tags": [
        "饮品"
      ],
      "type": "preference",
      "updatedAt": null
    },
    {
      "archiveReason": null,
      "archivedAt": null,
      "canonicalKey": null,
      "confidence": null,
      "content": "住在上海",
      "createdAt": 20,
      "entities": [],
      "id": "m2",
      "lastAccessed": null,
      "lastConflictAt": null,
      "originId": null,
      "projectId": null,
      "revision": null,
      "scope": null,
      "sessionId": null,
      "source": null,
      "spaceId": null,
      "status": "archived",
      "tags": [],
      "type": "fact",
      "updatedAt": null
    }
  ]
})");
  EXPECT_EQ(read_text_of(world.memory_folder() / "history.json"), R"({
  "items": [
    {
      "action": "archive",
      "after": {
        "id": "m2"
      },
      "archivedMemoryId": "m2",
      "before": null,
      "id": "h1",
      "memoryId": "m2",
      "originId": "m2",
      "reason": "why",
      "timestamp": 5
    }
  ]
})");
  // m1 is listed although its status is null in the catalog: a memory without a status counts as
  // active.
  EXPECT_EQ(read_text_of(world.memory_folder() / "MEMORY.md"),
            "# MEMORY.md\n\n自动生成时间：1700000000123\n\n## Active Memories\n- [preference] 喜欢喝咖啡");
}

TEST(MemoryWorkspaceFiles, DigestListsTheEightyNewestActiveMemoriesCutTo220Characters) {
  // An empty list still gives the full heading, with a placeholder line in place of the memories.
  EXPECT_EQ(memory_markdown_text({}, "5"), "# MEMORY.md\n\n自动生成时间：5\n\n## Active Memories\n- （暂无）");

  std::vector<vantor::store::UserMemoryRecord> memories;
  for (int i = 0; i < 81; ++i) {
    memories.push_back(memory_record("m" + std::to_string(i), "n" + std::to_string(i), 100 + i));
  }
  memories[0].content = std::string(300, 'x');
  // An update time outranks the creation time: m0 was created first, at 100, but 10,000 moves it
  // ahead of m80, created at 180.
  memories[0].updated_at = 10'000;  // newest
  const std::string text = memory_markdown_text(memories, "5");
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Five lines come before the list: the title, a blank, the time, a blank and the section
  // heading. The 81 memories are capped at 80 lines.
  ASSERT_EQ(lines.size(), 5u + 80u);
  // 219 characters plus the "…" make the 220 allowed; the "- [fact] " prefix is not counted in
  // that limit.
  EXPECT_EQ(lines[5], "- [fact] " + std::string(219, 'x') + "…");
  EXPECT_EQ(lines[6], "- [fact] n80");
  EXPECT_EQ(lines.back(), "- [fact] n2");  // n1, the oldest, is the 81st
  // The cap belongs to the digest alone; the catalog keeps all 81 memories.
  EXPECT_EQ(memory_catalog_value(memories)["memories"].size(), 81u);
}

TEST(MemoryRecordLists, OrderActiveByRecencyAndArchivedByArchiveTime) {
  auto a = memory_record("a", "x", 5);
  auto b = memory_record("b", "x", 5);
  auto c = memory_record("c", "x", 1);
  // Recency is 9 for c through its update time, against 5 for a and b and 1 for g, so c leads
  // although it was created before a and b.
  c.updated_at = 9;
  auto d = memory_record("d", "x", 1);
  // "pending" is neither active nor archived, so d must appear in neither list.
  d.status = "pending";
  auto e = memory_record("e", "x", 1);
  e.status = "archived";
  auto f = memory_record("f", "x", 1);
  f.status = "archived";
  f.archived_at = 3;
  auto g = memory_record("g", "x", 1);
  g.status = "active";
  vantor::store::AppStore store{};
  store.memories = {a, b, c, d, e, f, g};
  // a and b tie at 5 and keep the order they have in the store. g has an explicit "active" status
  // and is treated like those with none.
  EXPECT_EQ(ids_of(list_active_memories(store)), (std::vector<std::string>{"c", "a", "b", "g"}));
  // e has no archive time and sorts after f, which was archived at 3.
  EXPECT_EQ(ids_of(list_archived_memories(store)), (std::vector<std::string>{"f", "e"}));
}

TEST(MemoryArchive, MarksTheMemoryAndAppendsOneEntryEachTime) {
  vantor::store::AppStore store{};
  auto memory = memory_record("m1", "x", 1);
  memory.revision = 3;
  store.memories = {memory};
  {
    ScopedClockPin pin(1000);
    // The pinned time shows up three times below: as the archive time, as the entry's timestamp
    // and inside the entry's id.
    ASSERT_TRUE(archive_memory_record(store, "m1", "manual-delete"));
  }
  EXPECT_EQ(store.memories[0].status, "archived");
  EXPECT_EQ(store.memories[0].archived_at, 1000);
  // Archiving is not counted as an edit: the revision stays at 3 and no update time is set.
  EXPECT_EQ(store.memories[0].revision, 3);
  EXPECT_EQ(store.memories[0].updated_at, std::nullopt);
  ASSERT_EQ(store.memory_history.size(), 1u);
  const auto& entry = store.memory_history[0];
  EXPECT_EQ(entry.id, "memory-history-1000");
  EXPECT_EQ(entry.action, "archive");
  EXPECT_EQ(entry.memory_id, "m1");
  EXPECT_EQ(entry.origin_id, "m1");
  EXPECT_EQ(entry.archived_memory_id, "m1");
  EXPECT_EQ(entry.reason, "manual-delete");
  EXPECT_EQ(entry.timestamp, 1000);
  EXPECT_EQ(entry.before, std::nullopt);
  // The entry holds the record as it stands after archiving, so it has to be built once the
  // status, time and reason are in place; built earlier, it would still lack the "archived" status
  // checked next. The state before is left empty.
  EXPECT_EQ(entry.after, record_io::to_value(store.memories[0]));
  EXPECT_EQ(entry.after->value()["status"], "archived");

  {
    ScopedClockPin pin(1000);  // same millisecond: the second entry still gets an id of its own
    // Archiving a memory that is already archived succeeds again: it replaces the reason and adds
    // another entry.
    ASSERT_TRUE(archive_memory_record(store, "m1", "again"));
  }
  ASSERT_EQ(store.memory_history.size(), 2u);
  EXPECT_EQ(store.memory_history[1].id, "memory-history-1000-2");
  EXPECT_EQ(store.memories[0].archive_reason, "again");

  // An empty id and an id that differs only in case both fail, and neither leaves a history entry
  // behind.
  EXPECT_FALSE(archive_memory_record(store, "", "x"));
  EXPECT_FALSE(archive_memory_record(store, "M1", "x"));
  EXPECT_EQ(store.memory_history.size(), 2u);
}

TEST(MemoryIds, AddASuffixOnlyWhenTheIdIsTaken) {
  vantor::store::AppStore store{};
  EXPECT_EQ(unused_memory_id(store, 7), "memory-7");
  store.memories = {memory_record("memory-7", "x"), memory_record("memory-7-2", "y")};
  // Suffixes start at 2 and count up to the first free one: memory-7 and memory-7-2 are taken, so
  // the result is memory-7-3.
  EXPECT_EQ(unused_memory_id(store, 7), "memory-7-3");
  // History ids are looked up among history entries under a prefix of their own, so the taken
  // memory-7 does not matter here.
  EXPECT_EQ(unused_memory_history_id(store, 7), "memory-history-7");
}

TEST(MemoryPlainSearch, ScoresContentTypeAndFirstMatchingTag) {
  auto full = memory_record("full", "xxABCyy", 1, "abc");
  // Both "abcd" and "zabc" contain the query, but tags add their 0.45 only once.
  full.tags = {"none", "abcd", "zabc"};
  auto entity = memory_record("entity", "nothing", 1);
  // Entities are not searched: this memory holds the query nowhere else and must not be found.
  entity.entities = {"abc"};
  auto content = memory_record("content", "has abc", 1);
  auto other = memory_record("other", "abc too", 1);
  // A draft is left out although its content matches, as only active memories are searched.
  other.status = "draft";
  vantor::store::AppStore store{};
  store.memories = {content, full, entity, other};

  // The query is trimmed and lower-cased before matching, so "  ABC " finds both "xxABCyy" and
  // "has abc".
  auto found = search_memory_records(store, "  ABC ");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["id"], "full");
  // The parts add up, 0.88 for content, 0.35 for type and 0.45 for tags, giving 1.68; that puts
  // this memory ahead of one that matches by content alone.
  EXPECT_DOUBLE_EQ(found[0]["score"].get<double>(), 0.88 + 0.35 + 0.45);
  EXPECT_EQ(found[0]["matchReasons"], Json::array({"content", "type", "tags"}));
  EXPECT_EQ(found[1]["id"], "content");
  EXPECT_EQ(found[1]["matchReasons"], Json::array({"content"}));
  EXPECT_EQ(found[1]["createdAt"], 1);  // the whole record's JSON form

  // A blank query matches no text but returns the three active memories with a flat 0.5. Their
  // times are equal, so they come in store order.
  auto blank = search_memory_records(store, "   ");
  ASSERT_EQ(blank.size(), 3u);
  EXPECT_EQ(blank[0]["id"], "content");
  EXPECT_EQ(blank[2]["id"], "entity");
  EXPECT_EQ(blank[1]["score"], 0.5);
  EXPECT_EQ(blank[1]["matchReasons"], Json::array({"recent"}));

  // Nothing holds this text yet; the next line puts it into the first memory, so the hit after it
  // can only come from there.
  EXPECT_TRUE(search_memory_records(store, "ÄBC").empty());
  store.memories[0].content = "ÄBC";
  EXPECT_EQ(search_memory_records(store, "äbc").size(), 1u);  // full Unicode lower-casing

  index::MemorySearchOptions options;
  options.query = "abc";
  // A limit of 0 is raised to one, which leaves the best match.
  options.limit = 0;
  auto cut = search_memory_records_with_options(store, options);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0]["id"], "full");
}

// Changes that finish together write their files in any order; the files must still
// end with the store's last state, which the next workspace load reads back.
TEST(MemoryWorkspaceFiles, ParallelChangesLeaveTheFilesAtTheNewestSnapshot) {
  // The threads hold a reference to this world, so they must be joined before it goes out of
  // scope.
  MemoryStoreWorld world;
  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i) {
    writers.emplace_back([&world, i] {
      // The snapshot is taken inside the change, so it shows the store exactly as that change left
      // it. Taken afterwards, it could already include the memory of another thread.
      auto snapshot = world.change([i](vantor::store::AppStore& store) {
        store.memories.push_back(memory_record("m" + std::to_string(i), "memory " + std::to_string(i)));
        return take_memory_workspace_snapshot(store);
      });
      // A failed ASSERT returns from this thread's function only; the other writers carry on and
      // the checks after the joins still run.
      ASSERT_TRUE(snapshot);
      // Giving way in half of the threads makes it likelier that writes finish in another order
      // than their snapshots were taken.
      if (i % 2 == 0) std::this_thread::yield();
      ASSERT_TRUE(persist_memory_workspace_state(*world.state, *snapshot));
    });
  }
  for (auto& writer : writers) writer.join();
  auto catalog = parse_json(read_text_of(world.memory_folder() / "catalog.json"));
  ASSERT_TRUE(catalog);
  // Compared with the store and not with a fixed list, since the order in which the threads add
  // their memories differs from run to run.
  EXPECT_EQ(*catalog, memory_catalog_value(world.memories()));
  EXPECT_EQ((*catalog)["memories"].size(), 16u);
}

TEST(MemoryWorkspaceFiles, AnOlderSnapshotNeverReplacesANewerOne) {
  MemoryStoreWorld world({memory_record("m1", "old")});
  auto older = *persistence::with_store(*world.state, take_memory_workspace_snapshot);
  auto newer = *world.change([](vantor::store::AppStore& store) {
    store.memories[0].content = "new";
    return take_memory_workspace_snapshot(store);
  });
  // The sequence is what tells the write which snapshot is newer, so it has to grow from one
  // snapshot to the next.
  ASSERT_LT(older.sequence, newer.sequence);
  ASSERT_TRUE(persist_memory_workspace_state(*world.state, newer));
  // The late write reports success and yet leaves the files alone: being overtaken is no error for
  // the caller.
  ASSERT_TRUE(persist_memory_workspace_state(*world.state, older));
  auto catalog = parse_json(read_text_of(world.memory_folder() / "catalog.json"));
  ASSERT_TRUE(catalog);
  EXPECT_EQ((*catalog)["memories"][0]["content"], "new");
  // Writing the same snapshot again is allowed.
  EXPECT_TRUE(persist_memory_workspace_state(*world.state, newer));
}

TEST(MemoryWorkspaceFiles, FailWithTheFolderErrorAndWriteNothing) {
  MemoryStoreWorld world;
  // Opening a file does not create its parent folders, so the workspace must exist before the
  // blocking file can be placed in it.
  std::filesystem::create_directories(world.workspace());
  { std::ofstream blocker(world.memory_folder()); }  // a file where the folder belongs
  auto snapshot = *persistence::with_store(*world.state, take_memory_workspace_snapshot);
  auto written = persist_memory_workspace_state(*world.state, snapshot);
  // The failure comes back as an error value with a message rather than as an exception.
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().message().empty());
}

}  // namespace
}  // namespace vantor::memory::store

namespace vantor::memory::store {
namespace {

// The list files reuse the text of records written before; whatever changed between two
// writes, each file must hold exactly the bytes of dumping its whole value.
// A snapshot whose lists went into one folder's texts, written after the workspace
// moved: the new folder gets the whole lists all the same.
TEST(MemoryWorkspaceFiles, ListsTakenIntoOneFolderAreWrittenWholeWhereTheWorkspaceNowIs) {
  MemoryStoreWorld world({memory_record("m1", "first"), memory_record("m2", "second")});
  const auto first_folder = world.memory_folder();
  std::filesystem::create_directories(first_folder);
  auto initial = *persistence::with_store(*world.state, take_memory_workspace_snapshot);
  // This first write fills the old folder with m1 and m2, so a write that carried over only the
  // latest change would put just m3 into the new one.
  ASSERT_TRUE(persist_memory_workspace_state(*world.state, initial));
  const auto moved = world.home.root() / "moved";
  // Taken before the store is changed and held to the end of the test, because the snapshot below
  // works on this folder's shared texts.
  auto folder = lock_memory_workspace(first_folder);
  auto snapshot = *world.change([&](vantor::store::AppStore& store) {
    store.memories.push_back(memory_record("m3", "third"));
    // The order matters: the lists go into the first folder's texts while it is still the
    // workspace, and only then does the setting point elsewhere.
    auto taken = take_memory_workspace_snapshot_into_files(store, first_folder);
    store.settings["workspace_dir"] = moved.string();
    return taken;
  });
  // The cached workspace root is moved along with the setting, so that both name the new folder
  // before the write.
  ASSERT_TRUE(workspace::update_workspace_root_cache(*world.state, Json{{"workspace_dir", moved.string()}}, "default"));
  // The snapshot carries no copy of the lists, so the write has to get them for the new folder in
  // some other way than from the snapshot itself.
  ASSERT_TRUE(snapshot.lists_in_files);
  ASSERT_TRUE(persist_memory_workspace_state(*world.state, snapshot));
  EXPECT_EQ(read_text_of(moved / "memory" / "catalog.json"), dump_pretty(memory_catalog_value(world.memories())));
  EXPECT_NE(read_text_of(moved / "memory" / "MEMORY.md").find("third"), std::string::npos);
}

TEST(MemoryWorkspaceFiles, ListFilesAfterEachKindOfChangeHoldTheBytesOfTheWholeValue) {
  auto history_entry = [](std::string id, std::string memory_id) {
    vantor::store::MemoryHistoryRecord entry;
    entry.id = std::move(id);
    entry.memory_id = memory_id;
    entry.origin_id = memory_id;
    entry.action = "create";
    entry.timestamp = 5;
    // The newline inside a string and the keys given as "b" before "a" make escaping and key order
    // part of the byte comparison.
    entry.after = Json{{"content", "x\ny"}, {"nested", {{"b", 1}, {"a", Json::array({1, 2})}}}};
    return entry;
  };
  // The steps build on each other within one world, so their order and indexes matter: the step
  // that turns a source number into a float needs the source set one step earlier, and the removal
  // afterwards takes out that same record.
  const std::vector<std::pair<const char*, std::function<void(vantor::store::AppStore&)>>> changes = {
      {"first records", [&](vantor::store::AppStore& store) {
         for (int i = 0; i < 5; ++i) {
           store.memories.push_back(memory_record("m" + std::to_string(i), "内容 \"quoted\" \\ " + std::to_string(i)));
           store.memory_history.push_back(history_entry("h" + std::to_string(i), "m" + std::to_string(i)));
         }
       }},
      {"one appended", [&](vantor::store::AppStore& store) {
         store.memories.push_back(memory_record("m5", "appended\twith a tab"));
         store.memory_history.push_back(history_entry("h5", "m5"));
       }},
      {"one in the middle changed", [](vantor::store::AppStore& store) { store.memories[2].content = "changed"; }},
      {"a history value changed deep inside", [](vantor::store::AppStore& store) {
         Json after = store.memory_history[1].after->value();
         // Only a value two levels down changes, while the ids and all other fields stay equal, so
         // reusing a record's text because its id is known would leave the old number in the file.
         after["nested"]["b"] = 2;
         store.memory_history[1].after = after;
       }},
      {"a history reason set", [](vantor::store::AppStore& store) { store.memory_history[3].reason = "edited"; }},
      // Equal as JSON values, but written as "1.0" where the file says "1".
      {"a history number turned float", [](vantor::store::AppStore& store) {
         Json after = store.memory_history[2].after->value();
         after["nested"]["b"] = 1.0;
         store.memory_history[2].after = after;
       }},
      {"empty and nested containers, and JSON's own characters inside a string", [](vantor::store::AppStore& store) {
         store.memory_history[0].after = Json{{"empty", Json::object()},
                                              {"list", Json::array()},
                                              {"deep", Json::array({Json::array({Json::object()}), 1.5, nullptr})},
                                              {"text", "a\\\"b: {x, [y]} \\"}};
       }},
      {"a source set", [](vantor::store::AppStore& store) { store.memories[1].source = Json{{"kind", "chat"}, {"turn", 3}}; }},
      {"a source number turned float", [](vantor::store::AppStore& store) {
         Json source = *store.memories[1].source;
         // 3 and 3.0 compare equal as JSON but are written differently, so text reuse cannot rest
         // on comparing values.
         source["turn"] = 3.0;
         store.memories[1].source = std::move(source);
       }},
      {"one removed", [](vantor::store::AppStore& store) { store.memories.erase(store.memories.begin() + 1); }},
      {"order reversed", [](vantor::store::AppStore& store) {
         std::reverse(store.memories.begin(), store.memories.end());
         // No record changes here, only positions, so the cached texts must be put together in the
         // new order.
         std::reverse(store.memory_history.begin(), store.memory_history.end());
       }},
      {"a repeated id", [](vantor::store::AppStore& store) { store.memories.push_back(store.memories.front()); }},
      {"bytes that are not UTF-8", [](vantor::store::AppStore& store) { store.memories[0].content = std::string("bad \xff end"); }},
      {"everything gone", [](vantor::store::AppStore& store) {
         store.memories.clear();
         store.memory_history.clear();
       }},
      {"one again", [&](vantor::store::AppStore& store) { store.memories.push_back(memory_record("m9", "again")); }},
  };
  // Each change is written once through a snapshot that copies the lists and once (in a
  // second world) through one that takes them into the file texts under the folder's
  // lock, as an add does; the small changes between the first records and the end are
  // the ones the second kind takes without a copy.
  for (const bool into_files : {false, true}) {
    // Each kind of snapshot starts from an empty store and folder, so neither can profit from
    // files the other wrote.
    MemoryStoreWorld world;
    std::filesystem::create_directories(world.memory_folder());
    for (const auto& [name, change] : changes) {
      const std::string label = std::string(name) + (into_files ? " (into the files)" : " (copied)");
      // The folder lock comes before the store change and lasts until the end of the step, so the
      // take, the write and the reads below belong together.
      auto folder = lock_memory_workspace(world.memory_folder());
      auto taken = world.change([&](vantor::store::AppStore& store) {
        change(store);
        auto snapshot = into_files ? take_memory_workspace_snapshot_into_files(store, world.memory_folder())
                                   : take_memory_workspace_snapshot(store);
        // The lists are copied out along with the snapshot, so the files are compared with the
        // state at the take and not with the store at some later moment.
        return std::tuple{snapshot, store.memories, store.memory_history};
      });
      ASSERT_TRUE(taken) << label;
      const auto& [snapshot, memories, history] = *taken;
      EXPECT_EQ(snapshot.lists_in_files, into_files) << label;
      ASSERT_TRUE(persist_memory_workspace_state(*world.state, snapshot)) << label;
      EXPECT_EQ(read_text_of(world.memory_folder() / "catalog.json"), dump_pretty(memory_catalog_value(memories)))
          << label;
      EXPECT_EQ(read_text_of(world.memory_folder() / "history.json"), dump_pretty(memory_history_value(history)))
          << label;
      // The generation time follows these 13 bytes and the clock is not pinned here, so the digest
      // is checked in parts and not as a whole.
      EXPECT_EQ(read_text_of(world.memory_folder() / "MEMORY.md").substr(0, 13), "# MEMORY.md\n\n") << label;
      // The last record has to show up in the digest, which proves that it was rewritten for this
      // step; once everything is gone, the placeholder must be there instead.
      EXPECT_NE(read_text_of(world.memory_folder() / "MEMORY.md").find(memories.empty() ? "- （暂无）" : memories.back().content),
                std::string::npos)
          << label;
    }
  }
}

}  // namespace
}  // namespace vantor::memory::store

namespace vantor::memory::store {
namespace {

// Adds within one millisecond, after the first, are told which ids are taken by the
// folder's texts rather than by a look along the lists: each memory and history entry
// still gets an id of its own, past ids the store already held.
TEST(MemoryWorkspaceFiles, AddsWithinOneMillisecondGetIdsOfTheirOwnFromTheTexts) {
  // The held id has the same stem with "-1", a suffix that is not handed out. It must neither
  // block the plain id nor shift the numbering, which goes from no suffix straight to "-2".
  MemoryStoreWorld world({memory_record("memory-1700000000123-1", "held before")});
  // Pinned for the whole test, so all six adds want the same id.
  ScopedClockPin pin(1'700'000'000'123);
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    MemoryAddRequest request;
    request.content = "same moment " + std::to_string(i);
    auto added = add_memory(*world.state, std::move(request));
    ASSERT_TRUE(added) << added.error();
    ids.push_back(added->record.id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"memory-1700000000123", "memory-1700000000123-2", "memory-1700000000123-3",
                                           "memory-1700000000123-4", "memory-1700000000123-5",
                                           "memory-1700000000123-6"}));
  // The history is copied out under store access; the memory held from the start brought no entry,
  // so the six come from the adds.
  auto history = persistence::with_store(*world.state, [](const vantor::store::AppStore& store) { return store.memory_history; });
  ASSERT_TRUE(history);
  std::set<std::string> history_ids;
  for (const auto& entry : *history) history_ids.insert(entry.id);
  // A set drops duplicates, so a size of six means that no two entries share an id.
  EXPECT_EQ(history_ids.size(), 6u);
  EXPECT_TRUE(history_ids.contains("memory-history-1700000000123-5"));
}

// The texts of records written earlier are read back from catalog.json, history.json and
// their journals when a file is next replaced whole, and those of many records taken at
// once are dumped by the write from the store: the bytes stay those of the whole value
// through journalled adds, a file or journal someone else changed in between is never
// read for them, nor a store list changed since the take.
TEST(MemoryWorkspaceFiles, WholeWritesAfterJournalledAddsAndOutsideEditsHoldTheWholeValue) {
  auto history_entry = [](const std::string& memory_id) {
    vantor::store::MemoryHistoryRecord entry;
    entry.id = "h-" + memory_id;
    entry.memory_id = memory_id;
    entry.origin_id = memory_id;
    entry.action = "create";
    entry.timestamp = 5;
    entry.after = Json{{"content", "nested \"text\"\n"}, {"list", Json::array({1, Json::object()})}};
    return entry;
  };
  // Counts on through all steps, so an id is never used twice, even after a record was removed.
  int added = 0;
  auto add = [&](vantor::store::AppStore& store) {
    const std::string id = "m" + std::to_string(added++);
    store.memories.push_back(memory_record(id, "记忆 " + id + " {with: [json]}"));
    store.memory_history.push_back(history_entry(id));
  };
  const auto file = [](const std::filesystem::path& folder, const char* name) { return folder / name; };
  // One step changes the store, takes a snapshot, may disturb the folder or the store, and then
  // writes; the flag says where the change must end up.
  struct Step {
    const char* name;
    std::function<void(vantor::store::AppStore&)> change;
    // With journal_appends a write may use the journals but can still replace the files whole, as
    // several steps below expect.
    MemoryListWrite how;
    bool journalled;  // an add leaves the files alone and goes to the journals
    // Done to the folder before the change is written, as another program might.
    std::function<void(const std::filesystem::path&)> outside;
    // Done to the store after the take and before the write, by a change that the
    // write then finds.
    std::function<void(vantor::store::AppStore&)> store_after = {};
  };
  auto overwrite = [](const char* name) {
    return [name](const std::filesystem::path& folder) {
      // The text is read in full before the file is reopened, because opening it with trunc
      // empties it.
      std::string text = read_text_of(folder / name);
      // Swapping one letter for another keeps the file's length, so a check of the size alone
      // would not notice the edit.
      std::replace(text.begin(), text.end(), 'm', 'n');
      std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << text;
    };
  };
  // The steps share one store, so indexes refer to what earlier steps left. For example, the first
  // step adds m0 to m3 and the next two m4 and m5, so memories[4] is m4, a record that so far
  // exists only in the journal.
  const std::vector<Step> steps = {
      {"first records", [&](vantor::store::AppStore& store) { for (int i = 0; i < 4; ++i) add(store); }, MemoryListWrite::whole, false, {}},
      {"an add", add, MemoryListWrite::journal_appends, true, {}},
      {"another add", add, MemoryListWrite::journal_appends, true, {}},
      {"a change in the middle", [](vantor::store::AppStore& store) { store.memories[1].content = "changed"; },
       MemoryListWrite::journal_appends, true, {}},
      {"a change of a journalled record", [](vantor::store::AppStore& store) { store.memories[4].content = "changed again"; },
       MemoryListWrite::journal_appends, true, {}},
      {"an add after it", add, MemoryListWrite::journal_appends, true, {}},
      {"a change after catalog.json was rewritten by hand",
       [](vantor::store::AppStore& store) { store.memories[2].content = "changed too"; }, MemoryListWrite::journal_appends, false,
       overwrite("catalog.json")},
      {"an add before the journal is touched", add, MemoryListWrite::journal_appends, true, {}},
      {"a change after the journal grew by hand", [](vantor::store::AppStore& store) { store.memories[0].type = "preference"; },
       MemoryListWrite::journal_appends, false,
       [](const std::filesystem::path& folder) {
         // The line is well-formed JSON, so it is not parsing that gives it away; the journal no
         // longer being as it was left must lead to a whole write.
         std::ofstream(folder / "catalog.journal.jsonl", std::ios::binary | std::ios::app) << "{\"id\":\"x\"}\n";
       }},
      {"a history change after history.json was rewritten by hand",
       [](vantor::store::AppStore& store) { store.memory_history[1].reason = "edited"; }, MemoryListWrite::journal_appends, false,
       overwrite("history.json")},
      {"one removed", [](vantor::store::AppStore& store) { store.memories.erase(store.memories.begin()); },
       MemoryListWrite::journal_appends, false, {}},
      {"many records at once", [&](vantor::store::AppStore& store) { for (int i = 0; i < 40; ++i) add(store); },
       MemoryListWrite::journal_appends, false, {}},
      {"many records at once, the list moved on before the write",
       [&](vantor::store::AppStore& store) {
         // Changing the first record as well means that the texts to renew are not just those at
         // the end of the list.
         store.memories.front().content = "all taken again";
         for (int i = 0; i < 40; ++i) add(store);
       },
       MemoryListWrite::journal_appends, false, {},
       [](vantor::store::AppStore& store) {
         // Inserting at the front moves each record by one place: the 87 taken become 88, and a
         // position noted at the take now points to the neighbour of the record it meant.
         store.memories.insert(store.memories.begin(), memory_record("m-front", "put in front after the take"));
       }},
  };
  MemoryStoreWorld world;
  std::filesystem::create_directories(world.memory_folder());
  for (const auto& step : steps) {
    auto folder = lock_memory_workspace(world.memory_folder());
    // Read before the change, as the reference for steps that must leave catalog.json untouched.
    // It is empty in the first step, which does not use it.
    const std::string catalog_before = read_text_of(file(world.memory_folder(), "catalog.json"));
    auto taken = world.change([&](vantor::store::AppStore& store) {
      step.change(store);
      return std::tuple{take_memory_workspace_snapshot_into_files(store, world.memory_folder()), store.memories,
                        store.memory_history};
    });
    ASSERT_TRUE(taken) << step.name;
    // Bound by value and not const, because the expected memories may be replaced below.
    auto [snapshot, memories, history] = *taken;
    // Runs between the take and the write, so the write meets files that differ from the ones it
    // left behind. The folder lock does not stop this, since the edit does not ask for it.
    if (step.outside) step.outside(world.memory_folder());
    if (step.store_after) {
      ASSERT_TRUE(world.change([&](vantor::store::AppStore& store) {
        step.store_after(store);
        // The file is expected to show the store as the write finds it, so the expectation moves
        // along with the later change.
        memories = store.memories;
      }));
    }
    ASSERT_TRUE(persist_memory_workspace_state(*world.state, snapshot, step.how)) << step.name;
    // A whole write leaves the journal with its first line alone, naming the new text.
    const auto holds_records = [&](const char* name) {
      const std::string text = read_text_of(file(world.memory_folder(), name));
      // More than one newline means at least one record after the first line; a missing journal
      // reads as empty and counts as holding none.
      return std::count(text.begin(), text.end(), '\n') > 1;
    };
    const bool journalled = holds_records("catalog.journal.jsonl");
    EXPECT_EQ(journalled, step.journalled) << step.name;
    if (step.journalled) {
      // A journalled change must not touch catalog.json, so it still has the exact bytes from
      // before the step.
      EXPECT_EQ(read_text_of(file(world.memory_folder(), "catalog.json")), catalog_before) << step.name;
    } else {
      EXPECT_EQ(read_text_of(file(world.memory_folder(), "catalog.json")),
                dump_pretty(memory_catalog_value(memories)))
          << step.name;
    }
    // The history is replaced whole only when it changed otherwise than by an add.
    if (!holds_records("history.journal.jsonl")) {
      EXPECT_EQ(read_text_of(file(world.memory_folder(), "history.json")),
                dump_pretty(memory_history_value(history)))
          << step.name;
    }
    // Either way the loaders read back the lists as the store holds them.
    EXPECT_EQ(ids_of(workspace::loaders::load_memories_from_fs(world.memory_folder())), ids_of(memories))
        << step.name;
    // Only the number of entries is compared here, which still shows a journalled entry that was
    // lost or read twice.
    EXPECT_EQ(workspace::loaders::load_memory_history_from_fs(world.memory_folder()).size(), history.size())
        << step.name;
  }
}

}  // namespace
}  // namespace vantor::memory::store
