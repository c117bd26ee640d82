// The values before and after each memory change, which every history entry keeps for as
// long as the program runs, lie in a file beside the store instead of in memory: the
// history answers the same through restarts and kills, and an afternoon of changes does
// not make the process grow by the values its history holds.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::memory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// The resident set once it has stopped moving for a second (background saves done).
long settled_kib(pid_t pid) {
  long last = resident_kib(pid);
  auto still_since = std::chrono::steady_clock::now();
  const auto deadline = still_since + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    const long now = resident_kib(pid);
    if (std::abs(now - last) > 256) {
      last = now;
      still_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still_since >= 1s) {
      break;
    }
  }
  return resident_kib(pid);
}

// A memory text of about `bytes`, different for every `n`, with text beyond ASCII.
std::string long_content(int n, std::size_t bytes) {
  std::string text = "note " + std::to_string(n) + " — «marché» ";
  while (text.size() < bytes) text += "tea, running and the weekend market " + std::to_string(n) + "; ";
  return text;
}

class MemoryHistoryValuesHeadless : public ::testing::Test {
 protected:
  MemoryHistoryValuesHeadless() {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << Json{{"activeSpaceId", "default"},
                                        {"settings", {{"workspace_dir", (home_.root() / "ws").string()}}}}
                                       .dump();
  }

  fs::path state_file() const { return home_.config() / "Vantor" / "vantor-state.json"; }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer.dump().substr(0, 500);
    return answer.value("ok", Json());
  }

  // One memory's life: added, edited twice, deleted (archived): four history entries,
  // seven values of about `bytes` each.
  void life(vantor::testing::HeadlessChild& child, int n, std::size_t bytes) {
    const std::string id = invoke(child, "memory:add", {{"content", long_content(n, bytes)}}).value("id", "");
    ASSERT_FALSE(id.empty());
    invoke(child, "memory:update", {{"id", id}, {"content", long_content(n + 100000, bytes)}});
    invoke(child, "memory:update", {{"id", id}, {"content", long_content(n + 200000, bytes)}});
    invoke(child, "memory:delete", {{"id", id}});
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

// Values short and long (past the size the file is written in), read back in the
// answers of the program that made them and of the next one, after a quit and after a
// kill that came while adds were still being answered.
TEST_F(MemoryHistoryValuesHeadless, TheHistoryAnswersTheSameAcrossRestartsAndKills) {
  Json history;
  {
    vantor::testing::HeadlessChild child(home_);
    for (int n = 0; n < 6; ++n) life(child, n, n % 3 == 2 ? 90'000 : 40 + n * 500);
    history = invoke(child, "memory:history", Json::object());
    ASSERT_EQ(history.size(), 24u);
    // Each entry's values are the memory as it was: the edit's after is its content.
    bool seen_long = false;
    for (const Json& entry : history) {
      if (entry.value("action", "") != "update") continue;
      const std::string content = entry["after"].value("content", "");
      EXPECT_EQ(content.rfind("note ", 0), 0u) << entry.dump().substr(0, 300);
      seen_long = seen_long || content.size() >= 90'000;
    }
    EXPECT_TRUE(seen_long);
    EXPECT_EQ(child.finish(30s), 0);
  }
  std::vector<std::string> sent;
  Json history_after_kill;
  {
    vantor::testing::HeadlessChild child(home_);
    EXPECT_EQ(invoke(child, "memory:history", Json::object()), history);
    history = invoke(child, "memory:history", Json::object());
    // A burst of adds, the program killed once the first few are answered.
    for (int i = 0; i < 12; ++i) {
      const int request = 1000 + i;
      child.send_line(Json{{"id", request},
                           {"command", "ipc_invoke"},
                           {"args", {{"channel", "memory:add"}, {"payload", {{"content", long_content(500 + i, 3000)}}}}}}
                          .dump());
    }
    for (int i = 0; i < 4; ++i) {
      const Json answer = child.answer(1000 + i, 60s);
      ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 300);
      sent.push_back(answer["ok"].value("id", ""));
    }
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  {
    vantor::testing::HeadlessChild child(home_);
    const Json after_kill = invoke(child, "memory:history", Json::object());
    history_after_kill = after_kill;
    // What was there before the kill, entry for entry, and every add answered before it.
    ASSERT_GE(after_kill.size(), history.size() + sent.size());
    for (const Json& entry : history) {
      EXPECT_NE(std::find(after_kill.begin(), after_kill.end(), entry), after_kill.end()) << entry.dump().substr(0, 300);
    }
    for (const std::string& memory : sent) {
      const auto made = std::find_if(after_kill.begin(), after_kill.end(), [&](const Json& entry) {
        return entry.value("memoryId", "") == memory && entry.value("action", "") == "create";
      });
      ASSERT_NE(made, after_kill.end()) << memory;
      EXPECT_EQ((*made)["after"].value("content", "").rfind("note 5", 0), 0u);
    }
    EXPECT_EQ(child.finish(30s), 0);
  }
  vantor::testing::HeadlessChild child(home_);
  EXPECT_EQ(invoke(child, "memory:history", Json::object()), history_after_kill);
  EXPECT_EQ(child.finish(30s), 0);
}

// An afternoon of memories made, edited and deleted: each life leaves about 42 KB of
// values in the history, which the process does not hold. The program that held them
// grew by about 26 MiB over these lives; what is left is the archived records (their
// last content, 6 KB each), the entries' ids and the allocator's slack.
TEST_F(MemoryHistoryValuesHeadless, AnAfternoonOfChangesDoesNotHoldTheHistorysValues) {
  constexpr int kWarmUp = 40;
  constexpr int kLives = 480;
  constexpr std::size_t kBytes = 6000;
  vantor::testing::HeadlessChild child(home_);
  for (int n = 0; n < kWarmUp; ++n) life(child, n, kBytes);
  const long start = settled_kib(child.pid());
  for (int n = kWarmUp; n < kWarmUp + kLives; ++n) life(child, n, kBytes);
  const long end = settled_kib(child.pid());
  const Json history = invoke(child, "memory:history", Json::object());
  EXPECT_EQ(history.size(), static_cast<std::size_t>(4 * (kWarmUp + kLives)));
  EXPECT_LT(end - start, 13 * 1024) << "start " << start << " kB, after " << kLives << " lives " << end << " kB";
  EXPECT_EQ(child.finish(30s), 0);
}

// History entries name memories by ids of every form a store may carry: the program's
// own "memory-<ms>" and what an older store or an import left ("memory-007", "memory-5-2",
// a number past any clock, no prefix at all, an empty one). Each is answered as it was
// written, after a start took them from the store file, a delete of each, a kill while
// adds were being answered, and a quit.
TEST_F(MemoryHistoryValuesHeadless, EveryFormOfIdIsAnsweredAsWritten) {
  const std::vector<std::string> ids{"memory-1767543841000", "memory-007", "memory-0", "memory-5-2",
                                     "memory-123456789012345678901", "memory-", "legacy-42", "记忆-1"};
  Json memories = Json::array();
  Json entries = Json::array();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Json memory{{"id", ids[i]}, {"content", "imported " + std::to_string(i)}, {"type", "fact"},
                      {"tags", Json::array()}, {"createdAt", 1000 + i}, {"status", "active"}, {"spaceId", "default"}};
    memories.push_back(memory);
    entries.push_back(Json{{"id", "memory-history-" + std::to_string(1000 + i)}, {"memoryId", ids[i]},
                           {"originId", i % 2 ? "origin-" + ids[i] : ids[i]}, {"action", i % 3 ? "create" : "imported"},
                           {"reason", i % 2 ? Json("manual-delete") : Json(nullptr)}, {"timestamp", 1000 + i},
                           {"after", memory}, {"archivedMemoryId", i == 3 ? Json("") : Json(nullptr)}});
  }
  std::ofstream(state_file()) << Json{{"activeSpaceId", "default"},
                                      {"settings", {{"workspace_dir", (home_.root() / "ws").string()}}},
                                      {"memories", memories},
                                      {"memoryHistory", entries}}
                                     .dump();
  Json history;
  {
    vantor::testing::HeadlessChild child(home_);
    history = invoke(child, "memory:history", Json::object());
    ASSERT_EQ(history.size(), ids.size());
    // Each entry's texts as the store file gave them.
    for (const Json& entry : entries) {
      const auto found = std::find_if(history.begin(), history.end(), [&](const Json& answered) {
        return answered.value("id", "") == entry["id"].get<std::string>();
      });
      ASSERT_NE(found, history.end()) << entry.dump();
      for (const char* key : {"memoryId", "originId", "action", "reason", "archivedMemoryId", "timestamp"}) {
        EXPECT_EQ(found->value(key, Json()), entry[key]) << key << " of " << entry.dump();
      }
      EXPECT_EQ((*found)["after"].value("id", ""), entry["memoryId"]);
    }
    for (const std::string& id : ids) invoke(child, "memory:delete", {{"id", id}});
    history = invoke(child, "memory:history", Json::object());
    ASSERT_EQ(history.size(), 2 * ids.size());
    for (const std::string& id : ids) {
      const auto archived = std::find_if(history.begin(), history.end(), [&](const Json& entry) {
        return entry.value("action", "") == "archive" && entry.value("memoryId", "") == id &&
               entry.value("archivedMemoryId", "") == id && entry.value("originId", "") == id &&
               entry.value("reason", "") == "manual-delete" && entry["after"].value("id", "") == id;
      });
      EXPECT_NE(archived, history.end()) << id;
    }
    const Json listed = invoke(child, "memory:archived", Json::object());
    EXPECT_NE(listed.dump().find("\"memory-5-2\""), std::string::npos) << listed.dump().substr(0, 500);
    // A burst of adds, killed once the first is answered.
    for (int i = 0; i < 6; ++i) {
      child.send_line(Json{{"id", 2000 + i},
                           {"command", "ipc_invoke"},
                           {"args", {{"channel", "memory:add"}, {"payload", {{"content", "burst " + std::to_string(i)}}}}}}
                          .dump());
    }
    ASSERT_TRUE(child.answer(2000, 60s).contains("ok"));
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  Json after_kill;
  {
    vantor::testing::HeadlessChild child(home_);
    after_kill = invoke(child, "memory:history", Json::object());
    ASSERT_GT(after_kill.size(), history.size());
    for (const Json& entry : history) {
      EXPECT_NE(std::find(after_kill.begin(), after_kill.end(), entry), after_kill.end()) << entry.dump().substr(0, 300);
    }
    EXPECT_EQ(child.finish(30s), 0);
  }
  vantor::testing::HeadlessChild child(home_);
  EXPECT_EQ(invoke(child, "memory:history", Json::object()), after_kill);
  EXPECT_EQ(child.finish(30s), 0);
}

// The afternoon's shape: a memory added and the oldest deleted, round after round, live
// memories held flat. Each round leaves an archived memory and two history entries, of
// which the process holds what the lists and their files need to find them: about 1.5 KB
// a round in all, where the history's entries and their shared texts took 2.1 KB.
TEST_F(MemoryHistoryValuesHeadless, AnAfternoonOfAddsAndDeletesHoldsLittleForEachRound) {
  constexpr int kLive = 30;
  constexpr int kWarmUp = 400;
  constexpr int kRounds = 4000;
  vantor::testing::HeadlessChild child(home_);
  std::vector<std::string> live;
  auto round = [&](int n) {
    const std::string id = invoke(child, "memory:add", {{"content", "afternoon memory " + std::to_string(n)}, {"type", "fact"}})
                               .value("id", "");
    ASSERT_FALSE(id.empty());
    live.push_back(id);
    if (live.size() > kLive) {
      invoke(child, "memory:delete", {{"id", live.front()}});
      live.erase(live.begin());
    }
  };
  for (int n = 0; n < kWarmUp; ++n) round(n);
  const long start = settled_kib(child.pid());
  for (int n = kWarmUp; n < kWarmUp + kRounds; ++n) round(n);
  const long end = settled_kib(child.pid());
  EXPECT_EQ(invoke(child, "memory:history", Json::object()).size(), static_cast<std::size_t>(2 * (kWarmUp + kRounds) - kLive));
  EXPECT_LT(end - start, kRounds * 1800 / 1024) << "start " << start << " kB, after " << kRounds << " rounds " << end << " kB";
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::memory
