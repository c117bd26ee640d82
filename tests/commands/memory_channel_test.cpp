/*
 * Calls the memory channel handler directly on a store and a workspace in a temporary folder, then
 * compares its answers with the store, the JSON files of the memory folder, the search index and
 * the debug lines. An add changes the store and the files and raises a pending count kept in
 * maintenance-status.json; when that count reaches five, the add also runs a maintenance pass that
 * asks the configured model. One test puts a stub in the model's place, and the last one adds from
 * fifty threads at once.
 */
#include "commands/memory/memory.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/cloud_service_stub.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "workspace/loaders/memory.h"

namespace vantor::memory {
namespace {

namespace fs = std::filesystem;

// Members are destroyed in reverse order, so the state goes before the event recorder and the
// temporary folder its paths point into.
struct MemoryChannelWorld {
  testing::TempHome home;
  testing::EventRecorder events;
  std::unique_ptr<AppState> state;

  explicit MemoryChannelWorld(Json extra_settings = Json::object()) {
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}, {"debug_log_enabled", true}};
    // Merged over the defaults, so a test can add settings or replace the two above.
    store.settings.update(extra_settings);
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }

  fs::path memory_folder() const { return home.root() / "ws" / "memory"; }

  // The default payload is JSON null. An outcome is a value, an error or "not mine", the last
  // meaning the handler does not serve that name.
  commands::ChannelOutcome call(std::string_view channel, const Json& payload = nullptr) {
    return commands::memory_channel::handle_memory_channel(events, *state, channel, payload);
  }
  // A failed call is recorded and answered with a null value, so the test carries on and reports
  // its later mismatches as well.
  Json ok(std::string_view channel, const Json& payload = nullptr) {
    auto outcome = call(channel, payload);
    EXPECT_TRUE(outcome.is_value()) << channel << " " << (outcome.is_error() ? outcome.error_text() : "not mine");
    return outcome.is_value() ? outcome.json() : Json();
  }
  // Parses strictly: a missing or broken file throws, which fails the test instead of looking like
  // an empty document.
  Json read_file(const std::string& name) const {
    std::ifstream in(memory_folder() / name);
    return Json::parse(in);
  }
  std::vector<store::UserMemoryRecord> memories() const {
    return *persistence::with_store(*state, [](const store::AppStore& store) { return store.memories; });
  }
  std::vector<std::string> debug_lines() const {
    return *persistence::with_store(*state, [](const store::AppStore& store) { return store.debug_logs; });
  }
};

TEST(MemoryChannel, OnlyItsThirteenNamesAreServed) {
  MemoryChannelWorld world;
  // Near misses: the bare prefix, an unknown name, a trailing space, another case and another
  // family. Names are matched exactly, without trimming or lowercasing.
  for (std::string_view channel : {"memory:", "memory:get", "memory:list ", "Memory:list", "knowledge:list"}) {
    EXPECT_TRUE(world.call(channel).is_not_mine()) << channel;
  }
  for (std::string_view channel :
       {"memory:list", "memory:archived", "memory:history", "memory:add", "memory:update", "memory:delete",
        "memory:archive", "memory:search", "memory:recall", "memory:maintenance-status", "memory:maintenance-run",
        "memory:rebuild-index", "memory:diagnostics"}) {
    // Sent without a payload, so an error is an acceptable answer here; only "not mine" would mean
    // the name is not served.
    EXPECT_FALSE(world.call(channel).is_not_mine()) << channel;
  }
}

TEST(MemoryChannel, AddUpdateArchiveAndDeleteKeepTheFilesInStepWithTheStore) {
  MemoryChannelWorld world;
  // Without a "scope" the category takes its place, the type defaults to "general", and the tags
  // are split at the comma and trimmed. The second add below gives a scope, which wins over its
  // category.
  Json first = world.ok("memory:add", Json{{"content", " 喜欢喝茶 "}, {"category", "habit"}, {"tags", "drink, tea"}});
  EXPECT_EQ(first["content"], "喜欢喝茶");
  EXPECT_EQ(first["scope"], "habit");
  EXPECT_EQ(first["type"], "general");
  EXPECT_EQ(first["tags"], (Json{"drink", "tea"}));
  Json second = world.ok("memory:add", Json{{"content", "b"}, {"scope", "user"}, {"category", "x"},
                                            {"memoryType", "fact"}, {"source", nullptr}});
  EXPECT_EQ(second["scope"], "user");
  EXPECT_EQ(second["type"], "fact");
  EXPECT_EQ(second["source"], nullptr);
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(world.read_file("maintenance-status.json")["pendingMutations"], 2);

  // The content change raises the revision to 2. The update finds its memory by "targetMemoryId"
  // here and by "id" in the next call, where "id" wins over a "memoryId" naming the other memory.
  Json changed = world.ok("memory:update", Json{{"targetMemoryId", second["id"]}, {"content", "c"}});
  EXPECT_EQ(changed["content"], "c");
  EXPECT_EQ(changed["revision"], 2);
  Json by_id = world.ok("memory:update", Json{{"id", first["id"]}, {"memoryId", second["id"]}, {"reason", "r"}});
  EXPECT_EQ(by_id["id"], first["id"]);
  auto missing = world.call("memory:update", Json{{"id", "x"}});
  ASSERT_TRUE(missing.is_error());
  EXPECT_EQ(missing.error_text(), "memory not found: x");

  // The delete takes the id alone, bare or as "id"; another key is passed over, so it
  // names no memory and deletes nothing.
  EXPECT_EQ(world.ok("memory:delete", Json{{"memoryId", first["id"]}}), (Json{{"success", true}}));
  EXPECT_EQ(world.ok("memory:list").size(), 2u);
  // A bare id is trimmed before the lookup.
  EXPECT_EQ(world.ok("memory:delete", Json(" " + first["id"].get<std::string>() + " ")), (Json{{"success", true}}));
  // Unlike the delete above, the archive does accept "memoryId".
  EXPECT_EQ(world.ok("memory:archive", Json{{"memoryId", second["id"]}}), (Json{{"success", true}}));
  EXPECT_EQ(world.ok("memory:list"), Json::array());
  Json archived = world.ok("memory:archived");
  ASSERT_EQ(archived.size(), 2u);
  // A delete archives the memory too, and only the reason tells the two apart. The set leaves
  // their order open.
  std::set<std::string> reasons{archived[0]["archiveReason"], archived[1]["archiveReason"]};
  EXPECT_EQ(reasons, (std::set<std::string>{"manual-delete", "manual-archive"}));

  Json history = world.ok("memory:history");
  // Two adds, two updates, one delete and one archive. The update of "x" and the delete that named
  // nothing left no entry.
  ASSERT_EQ(history.size(), 6u);
  for (std::size_t i = 1; i < history.size(); ++i) {
    // Newest first; equal times are allowed, since several changes can fall in one millisecond.
    EXPECT_GE(history[i - 1]["timestamp"].get<std::int64_t>(), history[i]["timestamp"].get<std::int64_t>());
  }
  Json catalog = world.read_file("catalog.json");
  Json expected = Json::array();
  for (const auto& memory : world.memories()) expected.push_back(write_record_value(memory));
  // Arrays compare by position, so the file has to hold the memories in the store's order as well
  // as with the same content.
  EXPECT_EQ(catalog, (Json{{"memories", expected}}));
  EXPECT_EQ(world.read_file("history.json")["items"].size(), 6u);
  // Only adds count towards maintenance.
  EXPECT_EQ(world.read_file("maintenance-status.json")["pendingMutations"], 2);
}

TEST(MemoryChannel, TheFifthPendingAddStartsAMaintenancePass) {
  // Both sides of the threshold: 3 stored plus this add is 4 and starts nothing, 4 plus this add
  // is 5 and starts the pass.
  for (int stored : {3, 4}) {
    testing::CloudServiceStub provider;
    // The model's answer is JSON inside a JSON string, hence the doubled escaping: a summary and
    // an empty list of actions, so the pass changes no memory.
    provider.on("/v1/chat/completions",
                testing::CloudReply{200, R"({"choices":[{"message":{"content":"{\"summary\":\"ok\",\"actions\":[]}"}}]})"});
    MemoryChannelWorld world(Json{{"api_endpoint", provider.base_url() + "/v1"}, {"model_name", "m1"}});
    fs::create_directories(world.memory_folder());
    // Written before the add, which takes its starting count from this file.
    std::ofstream(world.memory_folder() / "maintenance-status.json") << Json{{"pendingMutations", stored}}.dump();
    Json added = world.ok("memory:add", Json{{"content", "x"}});
    EXPECT_EQ(added["content"], "x");
    // Read straight after the add without waiting, so the test also requires the pass to be over
    // when the call returns.
    Json status = world.read_file("maintenance-status.json");
    // The pass asks the model once and leaves its own status; without a pass the add's
    // status stands.
    if (stored + 1 >= 5) {
      EXPECT_EQ(provider.requests().size(), 1u) << stored;
      EXPECT_EQ(status["lastSummary"], "ok") << stored;
      EXPECT_EQ(status["pendingMutations"], 0) << stored;
      EXPECT_NE(status["lastScanAt"], nullptr) << stored;
    } else {
      EXPECT_TRUE(provider.requests().empty()) << stored;
      EXPECT_EQ(status["lastScanAt"], nullptr) << stored;
      EXPECT_EQ(status["pendingMutations"], 4);
    }
  }
}

TEST(MemoryChannel, MaintenanceStatusPrecedenceAndTimingLines) {
  MemoryChannelWorld plain;
  Json status = plain.ok("memory:maintenance-status");
  EXPECT_EQ(status["pendingMutations"], 0);
  EXPECT_EQ(status["nextScheduledAt"], nullptr);

  // The setting holds the status as JSON text and is answered as it stands, without default fields
  // added. It counts only while the folder has no status file: once the file is written below, its
  // 1 replaces the 7, without a new state being built.
  MemoryChannelWorld with_settings(
      Json{{"vantor_memory_maintenance_status_json", Json{{"pendingMutations", 7}}.dump()}});
  EXPECT_EQ(with_settings.ok("memory:maintenance-status"), (Json{{"pendingMutations", 7}}));
  fs::create_directories(with_settings.memory_folder());
  std::ofstream(with_settings.memory_folder() / "maintenance-status.json") << Json{{"pendingMutations", 1}}.dump();
  EXPECT_EQ(with_settings.ok("memory:maintenance-status"), (Json{{"pendingMutations", 1}}));

  EXPECT_EQ(plain.ok("memory:list"), Json::array());
  auto lines = plain.debug_lines();
  ASSERT_FALSE(lines.empty());
  // The newest debug line comes first, so the list call made just above is at the front and the
  // earlier status call follows it.
  EXPECT_NE(lines.front().find("[timing][settings][memory:list:"), std::string::npos) << lines.front();
  EXPECT_TRUE(lines.front().ends_with("ms | items=0")) << lines.front();
  EXPECT_NE(lines[1].find("] memory:maintenance-status elapsed="), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("ms")) << lines[1];
}

TEST(MemoryChannel, SearchAndRecallAnswerFromTheIndexOrTheStore) {
  MemoryChannelWorld world;
  for (const char* content : {"今天天气很好", "喜欢喝茶", "明天天气"}) world.ok("memory:add", Json{{"content", content}});
  // Two of the three memories contain the word, so the single hit shows that the limit was
  // applied.
  Json hits = world.ok("memory:search", Json{{"query", "天气"}, {"limit", 1}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["ranking"]["retrievalEngine"], "sqlite-fts5-bm25") << hits[0];

  // A recall without a query is not an error: the query is taken as empty.
  Json recalled = world.ok("memory:recall", Json::object());
  EXPECT_EQ(recalled["query"], "");
  EXPECT_EQ(recalled["retrievalEngine"], "sqlite-fts5-bm25");
  EXPECT_EQ(recalled["matchedCount"], recalled["items"].size());

  // With the index unreadable the store-side search still answers, cut to the limit.
  fs::remove(world.memory_folder() / "index.sqlite");
  // A folder under the index's name cannot be opened as a database, and it also keeps a new index
  // file from being created there.
  fs::create_directories(world.memory_folder() / "index.sqlite");
  Json fallback = world.ok("memory:search", Json{{"query", "天气"}, {"limit", 1}});
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0]["matchReasons"], (Json{"content"}));
  Json recall_fallback = world.ok("memory:recall", Json{{"query", "天气"}});
  EXPECT_EQ(recall_fallback["matchedCount"], 2);
  // Recall names the same engine although the index cannot be read, so this field does not tell
  // which search gave the answer.
  EXPECT_EQ(recall_fallback["retrievalEngine"], "sqlite-fts5-bm25");
}

// Adds from many threads at once (an import adding its candidates while the user adds
// one): every memory gets its own id, the catalog ends equal to the store, the index
// agrees with it, and the status file is whole at every moment and counts every add.
TEST(MemoryChannel, ParallelAddsKeepIdsDistinctAndFilesWhole) {
  MemoryChannelWorld world;
  ASSERT_TRUE(world.ok("memory:list").is_array());
  std::atomic<bool> adding{true};
  std::atomic<int> torn_reads{0};
  std::thread reader([&] {
    // Polls while the writers run. Before the first add there may be no file, which is not
    // counted; one that opens but is empty or cut off is.
    while (adding) {
      std::ifstream in(world.memory_folder() / "maintenance-status.json");
      if (!in) continue;
      // Parsing without exceptions gives a discarded value for broken text; an exception leaving
      // this thread would end the whole program.
      Json parsed = Json::parse(in, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_object()) ++torn_reads;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int i = 0; i < 50; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run; what is
    // captured by reference outlives the joins below.
    writers.emplace_back([&, i] {
      auto outcome = world.call("memory:add", Json{{"content", "memory " + std::to_string(i)}});
      if (!outcome.is_value()) ++failures;
    });
  }
  for (auto& writer : writers) writer.join();
  // Cleared only after the writers are joined, so the reader watches the file through the last
  // add, and before its own join, which would otherwise never return.
  adding = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn_reads, 0);

  auto memories = world.memories();
  std::set<std::string> ids;
  for (const auto& memory : memories) ids.insert(memory.id);
  // A repeated id would collapse in the set, so 50 here means that no add was lost and no id was
  // given twice.
  EXPECT_EQ(ids.size(), 50u);
  // As the workspace loaders read the folder: the files with their journals folded in.
  EXPECT_EQ(workspace::loaders::load_memories_from_fs(world.memory_folder()), memories);
  EXPECT_EQ(workspace::loaders::load_memory_history_from_fs(world.memory_folder()).size(), 50u);
  // No model is set up, so the passes the adds start fail and leave the count alone:
  // each add counted its own change.
  EXPECT_EQ(world.read_file("maintenance-status.json")["pendingMutations"], 50);
  Json diagnostics = world.ok("memory:diagnostics");
  // The index has to match the memories as well as count them: an index left behind by one of the
  // parallel adds would fail here.
  EXPECT_EQ(diagnostics["fingerprintMatches"], true) << diagnostics;
  EXPECT_EQ(diagnostics["indexedCount"], 50) << diagnostics;
}

}  // namespace
}  // namespace vantor::memory
