#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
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

// Where the index's write-ahead log stands: the salts of its current generation and
// how many whole frames (one page each) of that generation it holds.
struct WalMark {
  std::string salts;
  std::size_t frames = 0;
};

std::uint32_t big_endian_32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

WalMark wal_mark(const fs::path& log) {
  std::ifstream file(log, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  constexpr std::size_t kHeader = 32, kFrameHeader = 24;
  WalMark mark;
  if (bytes.size() < kHeader) return mark;
  const std::size_t page = big_endian_32(bytes, 8);
  mark.salts = bytes.substr(16, 8);
  // A frame belongs to the current generation when it carries the header's salts; the
  // frames after the first that does not are left over from an earlier one.
  for (std::size_t at = kHeader; page > 0 && at + kFrameHeader + page <= bytes.size(); at += kFrameHeader + page) {
    if (bytes.compare(at + 8, 8, mark.salts) != 0) break;
    ++mark.frames;
  }
  return mark;
}

// The pages written between two marks. Once a checkpoint has copied the whole log into
// the database, the next writer starts a new generation (new salts) at the log's start.
std::size_t pages_written(const WalMark& before, const WalMark& after) {
  if (after.salts == before.salts && after.frames >= before.frames) return after.frames - before.frames;
  return after.frames;
}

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

TEST_F(MemoryIndexHeadless, AddingToALargeStoreWritesFewPagesAndTheIndexAnswersAsAFullRebuildDoes) {
  vantor::testing::HeadlessChild child(home_);
  ASSERT_EQ(invoke(child, "memory:list", nullptr).size(), static_cast<std::size_t>(kMemories - 455));
  // The first search builds the index from the store.
  invoke(child, "memory:search", {{"query", "咖啡"}});
  const std::string index_file = invoke(child, "memory:diagnostics", nullptr).value("path", "");
  const fs::path log = index_file + "-wal";
  // A reader of the file's own, held open: the program's last connection to close would
  // otherwise fold the log into the file and delete it, and the pages with it.
  SQLite::Database reader(index_file, SQLite::OPEN_READONLY);
  reader.execAndGet("SELECT count(*) FROM sqlite_master");

  // The work is counted in pages the index writes, which no load on the machine changes:
  // an add used to rebuild the whole index (and a search after it could as well); now
  // it writes its own row and little else. A full rebuild of the same index is the
  // yardstick.
  std::vector<std::size_t> add_pages;
  std::string added_id;
  for (int i = 0; i < 7; ++i) {
    const WalMark before = wal_mark(log);
    Json added = invoke(child, "memory:add", {{"content", "added 咖啡 memory " + std::to_string(i)}, {"type", "fact"}});
    invoke(child, "memory:search", {{"query", "added"}});
    add_pages.push_back(pages_written(before, wal_mark(log)));
    added_id = added.value("id", "");
  }
  std::vector<std::size_t> rebuild_pages;
  for (int i = 0; i < 3; ++i) {
    const WalMark before = wal_mark(log);
    invoke(child, "memory:rebuild-index", nullptr);
    rebuild_pages.push_back(pages_written(before, wal_mark(log)));
  }
  std::sort(add_pages.begin(), add_pages.end());
  std::sort(rebuild_pages.begin(), rebuild_pages.end());
  RecordProperty("largestAddPages", std::to_string(add_pages.back()));
  RecordProperty("medianRebuildPages", std::to_string(rebuild_pages[1]));
  ASSERT_GT(rebuild_pages[1], 0u) << "a rebuild left no pages in " << log;
  EXPECT_LT(add_pages.back() * 10, rebuild_pages[1])
      << "pages written by an add (and a search after it) at " << kMemories << " memories, against a rebuild";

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
