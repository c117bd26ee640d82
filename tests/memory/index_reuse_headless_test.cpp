#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record_io/codec.h"
#include "support/headless_child.h"
#include "support/temp_home.h"
#include "workspace/loaders/memory.h"

// What the program remembers of the memory index between calls (the rows it last
// wrote, the hits of a search over unchanged memories) must never hide a change that
// another process, or a person, made to the index file.
namespace vantor::memory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MemoryIndexReuseHeadless : public ::testing::Test {
 protected:
  MemoryIndexReuseHeadless() { seed_store(home_); }

  // A store on `home` with the five memories and the workspace under this test's home.
  void seed_store(const vantor::testing::TempHome& home) const {
    Json memories = Json::array();
    const std::vector<std::string> contents = {"coffee in the morning", "green tea after lunch",
                                               "black coffee at work", "周末 跑步 coffee", "reading before sleep"};
    for (std::size_t i = 0; i < contents.size(); ++i) {
      memories.push_back(Json{{"id", "memory-" + std::to_string(100 + i)},
                              {"content", contents[i]},
                              {"type", "fact"},
                              {"tags", Json::array()},
                              {"entities", Json::array()},
                              {"scope", "user"},
                              {"createdAt", 1'700'000'000'000 + static_cast<std::int64_t>(i)},
                              {"status", "active"},
                              {"revision", 1}});
    }
    const fs::path state = home.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state.parent_path());
    std::ofstream(state) << Json{{"activeSpaceId", "default"},
                                 {"settings", {{"workspace_dir", (home_.root() / "ws").string()}}},
                                 {"memories", memories}}
                                .dump();
  }

  fs::path index_file() const { return home_.root() / "ws" / "memory" / "index.sqlite"; }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  std::vector<std::string> found_ids(vantor::testing::HeadlessChild& child, const std::string& query) {
    std::vector<std::string> ids;
    for (const Json& hit : invoke(child, "memory:search", {{"query", query}, {"limit", 20}})) {
      ids.push_back(hit.value("id", ""));
    }
    return ids;
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

TEST_F(MemoryIndexReuseHeadless, ASearchAfterTheFileWasEmptiedOrDeletedByHandBringsTheIndexBack) {
  vantor::testing::HeadlessChild child(home_);
  const auto before = found_ids(child, "coffee");
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(found_ids(child, "coffee"), before);

  {
    // Someone empties the index with another program while this one keeps running.
    // The program may still be bringing the index in line at start-up; the other
    // program waits its turn as any writer would.
    SQLite::Database db(index_file().string(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(30000);
    db.exec("DELETE FROM memory_records_index; DELETE FROM memory_records_fts");
  }
  EXPECT_EQ(found_ids(child, "coffee"), before);
  Json diagnostics = invoke(child, "memory:diagnostics", nullptr);
  EXPECT_EQ(diagnostics["indexedCount"], 5) << diagnostics;
  EXPECT_EQ(diagnostics["fingerprintMatches"], true) << diagnostics;

  // The database last: the program may be reading or writing the index at that moment,
  // and a connection it opens after the database is gone makes a new one with its own log
  // files, which must not then be taken from under it.
  fs::remove(index_file().string() + "-wal");
  fs::remove(index_file().string() + "-shm");
  fs::remove(index_file());
  EXPECT_EQ(found_ids(child, "coffee"), before);
  EXPECT_TRUE(fs::exists(index_file()));
  diagnostics = invoke(child, "memory:diagnostics", nullptr);
  EXPECT_EQ(diagnostics["indexedCount"], 5) << diagnostics;
  EXPECT_EQ(child.finish(30s), 0);
}

TEST_F(MemoryIndexReuseHeadless, TwoProgramsOnOneWorkspaceEachSearchTheirOwnMemories) {
  // Both load the same five memories; each then adds one the other never sees, and
  // each change rewrites the shared index after the other's. One program runs per
  // home, so the second has a home of its own whose store names the same workspace.
  vantor::testing::TempHome other_home;
  seed_store(other_home);
  vantor::testing::HeadlessChild first(home_);
  vantor::testing::HeadlessChild second(other_home);
  // Each program's start-up warms its chat prompt, whose memory section brings the index
  // in line with that program's own memories, in the background: a log channel waits for
  // it, so that neither rewrites the index later on its own.
  invoke(first, "logs:get-status", nullptr);
  invoke(second, "logs:get-status", nullptr);
  ASSERT_EQ(found_ids(first, "coffee").size(), 3u);
  ASSERT_EQ(found_ids(second, "coffee").size(), 3u);

  const std::string in_first = invoke(first, "memory:add", {{"content", "harbour walk coffee"}}).value("id", "");
  const std::string in_second = invoke(second, "memory:add", {{"content", "mountain coffee trip"}}).value("id", "");
  ASSERT_FALSE(in_first.empty());
  ASSERT_FALSE(in_second.empty());
  // The first program changes a memory the second's write left in the index.
  invoke(first, "memory:update", {{"id", "memory-100"}, {"content", "harbour breakfast"}});

  const auto first_hits = found_ids(first, "harbour");
  auto first_sorted = first_hits;
  std::sort(first_sorted.begin(), first_sorted.end());
  EXPECT_EQ(first_sorted, (std::vector<std::string>{"memory-100", in_first}));
  EXPECT_TRUE(found_ids(first, "mountain").empty());
  Json diagnostics = invoke(first, "memory:diagnostics", nullptr);
  EXPECT_EQ(diagnostics["indexedCount"], 6) << diagnostics;
  EXPECT_EQ(diagnostics["fingerprintMatches"], true) << diagnostics;
  // A full rebuild from the first program's memories answers the same.
  invoke(first, "memory:rebuild-index", nullptr);
  EXPECT_EQ(found_ids(first, "harbour"), first_hits);

  const auto second_hits = found_ids(second, "coffee");
  EXPECT_NE(std::find(second_hits.begin(), second_hits.end(), in_second), second_hits.end());
  EXPECT_EQ(std::find(second_hits.begin(), second_hits.end(), in_first), second_hits.end());
  EXPECT_EQ(found_ids(second, "harbour"), std::vector<std::string>{});
  EXPECT_EQ(first.finish(30s), 0);
  EXPECT_EQ(second.finish(30s), 0);
}

// The index follows the store's memories by a fingerprint hashed from the memories
// themselves: a content edited into another of the same length, and the memory
// folder's catalog edited while the program was stopped (a content of the same length
// again, a memory removed) must each reach the next search.
TEST_F(MemoryIndexReuseHeadless, SameLengthEditsAndEditsWhileStoppedReachTheNextSearch) {
  auto coffee = [&](vantor::testing::HeadlessChild& child) {
    auto ids = found_ids(child, "coffee");
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  {
    vantor::testing::HeadlessChild child(home_);
    EXPECT_EQ(coffee(child), (std::vector<std::string>{"memory-100", "memory-102", "memory-103"}));
    // Was "reading before sleep", of the same length.
    invoke(child, "memory:update", {{"id", "memory-104"}, {"content", "coffee! before sleep"}});
    EXPECT_EQ(coffee(child), (std::vector<std::string>{"memory-100", "memory-102", "memory-103", "memory-104"}));
    EXPECT_EQ(child.finish(30s), 0);
  }
  // Each edit made to the catalog while the program is stopped (written whole by hand,
  // which leaves its journal naming another text), and what a search of the next start
  // finds.
  const std::vector<std::tuple<const char*, std::function<void(Json&)>, std::vector<std::string>>> edits = {
      {"a content of the same length",
       [](Json& memories) {
         ASSERT_EQ(memories[1]["content"], "green tea after lunch");
         memories[1]["content"] = "green coffee at lunch";
       },
       {"memory-100", "memory-101", "memory-102", "memory-103", "memory-104"}},
      {"a memory removed",
       [](Json& memories) {
         ASSERT_EQ(memories[2]["id"], "memory-102");
         memories.erase(2);
       },
       {"memory-100", "memory-101", "memory-103", "memory-104"}},
  };
  const fs::path catalog = home_.root() / "ws" / "memory" / "catalog.json";
  for (const auto& [name, edit, found] : edits) {
    Json memories = Json::array();
    for (const auto& memory : vantor::workspace::loaders::load_memories_from_fs(catalog.parent_path())) {
      memories.push_back(Json::parse(record_io::to_value_text(memory)));
    }
    edit(memories);
    std::ofstream(catalog, std::ios::trunc) << Json{{"memories", memories}}.dump(2);
    vantor::testing::HeadlessChild child(home_);
    EXPECT_EQ(coffee(child), found) << name;
    Json diagnostics = invoke(child, "memory:diagnostics", nullptr);
    EXPECT_EQ(diagnostics["indexedCount"], found.size()) << name << diagnostics;
    EXPECT_EQ(diagnostics["fingerprintMatches"], true) << name << diagnostics;
    EXPECT_EQ(child.finish(30s), 0);
  }
}

// Only index.sqlite is deleted, while a connection to it is still open (here this
// test's, as another program's or another thread's would be): the file made in its
// place must not take up the log and shared-memory files the open connection still
// uses for the deleted one, or every search fails over to the plain search.
TEST_F(MemoryIndexReuseHeadless, AnIndexDeletedAloneWhileStillOpenIsBuiltAnewAndSearched) {
  vantor::testing::HeadlessChild child(home_);
  ASSERT_EQ(found_ids(child, "coffee").size(), 3u);
  SQLite::Database still_open(index_file().string(), SQLite::OPEN_READONLY);
  ASSERT_EQ(still_open.execAndGet("SELECT COUNT(*) FROM memory_records_index").getInt(), 5);

  ASSERT_TRUE(fs::remove(index_file()));
  Json hits = invoke(child, "memory:search", {{"query", "coffee"}, {"limit", 20}});
  ASSERT_EQ(hits.size(), 3u) << hits;
  for (Json& hit : hits) EXPECT_EQ(hit["ranking"]["retrievalEngine"], "sqlite-fts5-bm25") << hit;
  const Json diagnostics = invoke(child, "memory:diagnostics", nullptr);
  EXPECT_EQ(diagnostics["indexedCount"], 5) << diagnostics;
  EXPECT_EQ(diagnostics["fingerprintMatches"], true) << diagnostics;
  EXPECT_EQ(child.finish(30s), 0);
}

// When an add is answered, the memory is already in every file of the memory folder
// and in the index (the store file follows with the background save, and a start after
// a crash takes what it lacks from the folder).
TEST_F(MemoryIndexReuseHeadless, AnAnsweredAddIsInEveryFileAlready) {
  const fs::path folder = home_.root() / "ws" / "memory";
  auto text_of = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  vantor::testing::HeadlessChild child(home_);
  for (int i = 0; i < 8; ++i) {
    const std::string content = "answered lantern " + std::to_string(i);
    const std::string id = invoke(child, "memory:add", {{"content", content}}).value("id", "");
    ASSERT_FALSE(id.empty());
    // The catalog and history as the workspace loaders read them: the files with their
    // journals of appended records folded in.
    const auto memories = vantor::workspace::loaders::load_memories_from_fs(folder);
    EXPECT_TRUE(std::ranges::any_of(memories, [&](const auto& memory) { return memory.id == id; }))
        << "catalog, add " << i;
    const auto history = vantor::workspace::loaders::load_memory_history_from_fs(folder);
    EXPECT_TRUE(std::ranges::any_of(history, [&](const auto& entry) { return entry.memory_id == id; }))
        << "history, add " << i;
    EXPECT_NE(text_of(folder / "MEMORY.md").find(content), std::string::npos) << "digest, add " << i;
    SQLite::Database db(index_file().string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM memory_records_index WHERE id = '" + id + "'").getInt(), 1)
        << "index, add " << i;
  }
  EXPECT_EQ(child.finish(30s), 0);
}

// An add leaves the index's fingerprint unhashed until a search: a program killed after
// its adds leaves a file whose fingerprint matches no list (so no program takes it as
// current), and the next start's first search finds the adds and writes the real one.
TEST_F(MemoryIndexReuseHeadless, AddsLeftUnhashedByAKilledProgramAreFoundAfterTheNextStart) {
  auto stored_fingerprint = [&] {
    SQLite::Database db(index_file().string(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT value FROM memory_index_meta WHERE key = 'snapshotFingerprint'").getString();
  };
  auto is_fingerprint = [](const std::string& text) {
    return text.size() == 16 && std::ranges::all_of(text, [](char c) { return std::isxdigit(c) && !std::isupper(c); });
  };
  std::vector<std::string> added;
  {
    vantor::testing::HeadlessChild child(home_);
    // The start-up's warm chat prompt searches the memories in the background: a log
    // channel waits for it, so that it does not write the fingerprint after the adds.
    invoke(child, "logs:get-status", nullptr);
    ASSERT_EQ(found_ids(child, "coffee").size(), 3u);
    EXPECT_TRUE(is_fingerprint(stored_fingerprint())) << stored_fingerprint();
    for (const char* content : {"harbour coffee", "harbour walk", "late coffee"}) {
      added.push_back(invoke(child, "memory:add", {{"content", content}}).value("id", ""));
    }
    EXPECT_FALSE(is_fingerprint(stored_fingerprint())) << stored_fingerprint();
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  vantor::testing::HeadlessChild child(home_);
  auto harbour = found_ids(child, "harbour");
  std::sort(harbour.begin(), harbour.end());
  EXPECT_EQ(harbour, (std::vector<std::string>{added[0], added[1]}));
  EXPECT_EQ(found_ids(child, "coffee").size(), 5u);
  EXPECT_TRUE(is_fingerprint(stored_fingerprint())) << stored_fingerprint();
  Json diagnostics = invoke(child, "memory:diagnostics", nullptr);
  EXPECT_EQ(diagnostics["indexedCount"], 8) << diagnostics;
  EXPECT_EQ(diagnostics["fingerprintMatches"], true) << diagnostics;
  const auto before_rebuild = found_ids(child, "coffee");
  invoke(child, "memory:rebuild-index", nullptr);
  EXPECT_EQ(found_ids(child, "coffee"), before_rebuild);
  EXPECT_EQ(child.finish(30s), 0);
}

// A change leaves the index without its fingerprint hashed, and the recall after it
// takes the file as current while it still carries that change's own mark. Between
// this program's adds, deletes, archives, edits and settings saves (whose warm-up
// recalls), another program on the same workspace writes its own memories into the
// shared index, as many rows as this one's, and a row is removed by hand: each recall
// here must answer from this program's memories, as a full rebuild of them does.
TEST_F(MemoryIndexReuseHeadless, RecallsBetweenChangesAndAnotherProgramsWritesAnswerAsAFullRebuild) {
  vantor::testing::TempHome other_home;
  seed_store(other_home);
  vantor::testing::HeadlessChild first(home_);
  vantor::testing::HeadlessChild second(other_home);
  invoke(first, "logs:get-status", nullptr);
  invoke(second, "logs:get-status", nullptr);
  auto recalled = [&](vantor::testing::HeadlessChild& child) {
    std::vector<std::string> ids;
    const Json answer = invoke(child, "memory:recall", {{"query", "coffee"}, {"limit", 20}});
    for (const Json& item : answer["items"]) {
      ids.push_back(item.value("id", ""));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  std::string harbour;
  using Step = std::tuple<const char*, std::function<void()>, std::vector<std::string>>;
  const std::vector<Step> steps = {
      {"an add", [&] { harbour = invoke(first, "memory:add", {{"content", "coffee by the harbour"}}).value("id", ""); },
       {"memory-100", "memory-102", "memory-103"}},
      {"a settings save", [&] { invoke(first, "db:save-settings", {{"theme", "dark"}}); }, {}},
      {"the added memory's row removed by hand",
       [&] {
         SQLite::Database db(index_file().string(), SQLite::OPEN_READWRITE);
         db.setBusyTimeout(30000);
         SQLite::Statement removed(db, "DELETE FROM memory_records_index WHERE id = ?1");
         removed.bind(1, harbour);
         removed.exec();
       },
       {}},
      {"the other program adds one, then edits one into a coffee memory",
       [&] {
         invoke(second, "memory:add", {{"content", "tea at the harbour"}});
         invoke(second, "memory:update", {{"id", "memory-101"}, {"content", "green coffee after lunch"}});
       },
       {}},
      {"a delete", [&] { invoke(first, "memory:delete", {{"id", "memory-100"}}); }, {"memory-102", "memory-103"}},
      {"the other program edits one back", [&] {
         invoke(second, "memory:update", {{"id", "memory-101"}, {"content", "green tea after lunch"}});
         invoke(second, "memory:update", {{"id", "memory-104"}, {"content", "coffee before sleep"}});
       },
       {}},
      {"an archive", [&] { invoke(first, "memory:archive", {{"id", "memory-102"}}); }, {"memory-103"}},
      {"an edit", [&] { invoke(first, "memory:update", {{"id", "memory-104"}, {"content", "coffee before sleep"}}); },
       {"memory-103", "memory-104"}},
      {"the other program deletes one", [&] { invoke(second, "memory:delete", {{"id", "memory-103"}}); }, {}},
      {"another settings save", [&] { invoke(first, "db:save-settings", {{"theme", "light"}}); }, {}},
  };
  std::vector<std::string> expected;
  for (const auto& [name, step, found] : steps) {
    step();
    // Steps of the other program, and saves, change none of this program's memories.
    if (!found.empty()) {
      expected = found;
      expected.push_back(harbour);
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(recalled(first), expected) << name;
    EXPECT_EQ(recalled(first), expected) << name << ", asked again";
  }
  Json diagnostics = invoke(first, "memory:diagnostics", nullptr);
  EXPECT_EQ(diagnostics["fingerprintMatches"], true) << diagnostics;
  invoke(first, "memory:rebuild-index", nullptr);
  EXPECT_EQ(recalled(first), expected);
  EXPECT_EQ(first.finish(30s), 0);
  EXPECT_EQ(second.finish(30s), 0);
}

TEST_F(MemoryIndexReuseHeadless, ChangesAnsweredAsDoneSurviveAKillRightAfterTheAnswer) {
  std::vector<std::string> added;
  {
    vantor::testing::HeadlessChild child(home_);
    ASSERT_EQ(found_ids(child, "coffee").size(), 3u);
    for (const char* content : {"lantern festival coffee", "lantern walk", "lantern repair note"}) {
      added.push_back(invoke(child, "memory:add", {{"content", content}}).value("id", ""));
    }
    invoke(child, "memory:update", {{"id", added[1]}, {"content", "lantern walk by the river"}});
    invoke(child, "memory:archive", {{"id", "memory-101"}});
    invoke(child, "memory:delete", {{"id", "memory-102"}});
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  vantor::testing::HeadlessChild child(home_);
  std::vector<std::string> listed;
  for (const Json& memory : invoke(child, "memory:list", nullptr)) listed.push_back(memory.value("id", ""));
  for (const auto& id : added) EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id;
  std::vector<std::string> archived;
  for (const Json& memory : invoke(child, "memory:archived", nullptr)) archived.push_back(memory.value("id", ""));
  std::sort(archived.begin(), archived.end());
  EXPECT_EQ(archived, (std::vector<std::string>{"memory-101", "memory-102"}));
  auto lantern = found_ids(child, "lantern");
  std::sort(lantern.begin(), lantern.end());
  auto expected = added;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lantern, expected);
  EXPECT_EQ(found_ids(child, "river"), std::vector<std::string>{added[1]});
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::memory
