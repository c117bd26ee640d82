#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

// A workspace with thousands of memories: adding one must not cost a rewrite of the
// whole index, and the index it leaves must answer exactly as a full rebuild does.
namespace vantor::memory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kMemories = 5000;

class MemoryIndexHeadless : public ::testing::Test {
 protected:
  MemoryIndexHeadless() {
    const std::vector<std::string> words = {"咖啡", "跑步", "周末", "读书", "上海", "morning", "project",
                                            "topic",  "写作", "喜欢", "coffee", "writing"};
    Json memories = Json::array();
    for (int i = 0; i < kMemories; ++i) {
      std::string content;
      for (int w = 0; w < 6; ++w) content += words[(i * 7 + w * 5 + i / 3) % words.size()] + " ";
      content += "note" + std::to_string(i % 97);
      memories.push_back(Json{{"id", "memory-" + std::to_string(1000 + i)},
                              {"content", content},
                              {"type", i % 3 == 0 ? "preference" : "fact"},
                              {"tags", Json::array({words[i % words.size()]})},
                              {"entities", Json::array()},
                              {"scope", "user"},
                              {"createdAt", 1'700'000'000'000 + i},
                              {"status", i % 11 == 0 ? "archived" : "active"},
                              {"revision", 1}});
    }
    const fs::path state = home_.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state.parent_path());
    std::ofstream(state) << Json{{"activeSpaceId", "default"},
                                 {"settings", {{"workspace_dir", (home_.root() / "ws").string()}}},
                                 {"memories", memories}}
                                .dump();
  }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  // What the searches answer: every hit's id and score, in order.
  std::vector<Json> answers(vantor::testing::HeadlessChild& child) {
    std::vector<Json> found;
    for (const char* query : {"咖啡 周末", "morning coffee", "note7", "added", "rewritten words", "写作"}) {
      Json hits = invoke(child, "memory:search", {{"query", query}, {"limit", 30}});
      Json brief = Json::array();
      for (const Json& hit : hits) brief.push_back(Json{{"id", hit["id"]}, {"score", hit.value("score", Json())}});
      found.push_back(Json{{"query", query}, {"hits", brief}});
      Json recalled = invoke(child, "memory:recall", {{"query", query}, {"limit", 8}, {"types", {"fact"}}});
      found.push_back(recalled["items"]);
    }
    return found;
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

TEST_F(MemoryIndexHeadless, AddingToALargeStoreIsQuickAndTheIndexAnswersAsAFullRebuildDoes) {
  vantor::testing::HeadlessChild child(home_);
  ASSERT_EQ(invoke(child, "memory:list", nullptr).size(), static_cast<std::size_t>(kMemories - 455));
  // The first search builds the index from the store.
  invoke(child, "memory:search", {{"query", "咖啡"}});

  std::vector<double> add_ms;
  std::string added_id;
  for (int i = 0; i < 7; ++i) {
    const auto started = std::chrono::steady_clock::now();
    Json added = invoke(child, "memory:add", {{"content", "added 咖啡 memory " + std::to_string(i)}, {"type", "fact"}});
    add_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    added_id = added.value("id", "");
  }
  std::sort(add_ms.begin(), add_ms.end());
  // Against a full rebuild of the same index in the same run, so the machine's load
  // counts on both sides: an add used to rebuild the index and then write the files
  // (1.5 times a rebuild here); now it writes one row, and the files.
  std::vector<double> rebuild_ms;
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    invoke(child, "memory:rebuild-index", nullptr);
    rebuild_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  std::sort(rebuild_ms.begin(), rebuild_ms.end());
  RecordProperty("medianAddMs", std::to_string(add_ms[add_ms.size() / 2]));
  RecordProperty("medianRebuildMs", std::to_string(rebuild_ms[1]));
  EXPECT_LT(add_ms[add_ms.size() / 2], rebuild_ms[1]) << "median add of a memory at " << kMemories << " memories";

  invoke(child, "memory:update", {{"id", "memory-1010"}, {"content", "rewritten words 周末"}});
  invoke(child, "memory:update", {{"id", added_id}, {"type", "preference"}});
  invoke(child, "memory:archive", {{"id", "memory-1020"}});
  invoke(child, "memory:delete", {{"id", "memory-1030"}});

  const std::vector<Json> incremental = answers(child);
  Json diagnostics = invoke(child, "memory:diagnostics", nullptr);
  EXPECT_EQ(diagnostics["fingerprintMatches"], true) << diagnostics;
  EXPECT_EQ(diagnostics["indexedCount"], diagnostics["memoryCount"]) << diagnostics;

  invoke(child, "memory:rebuild-index", nullptr);
  const std::vector<Json> rebuilt = answers(child);
  ASSERT_EQ(incremental.size(), rebuilt.size());
  for (std::size_t i = 0; i < rebuilt.size(); ++i) EXPECT_EQ(incremental[i], rebuilt[i]) << i;
  // The queries reach the changes: the rewritten memory and the added ones are found.
  EXPECT_NE(rebuilt[8].dump().find("memory-1010"), std::string::npos) << rebuilt[8];
  EXPECT_NE(rebuilt[6].dump().find(added_id), std::string::npos) << rebuilt[6];
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::memory
