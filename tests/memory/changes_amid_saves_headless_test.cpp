// Memory changes that come between saves of other parts of the store (settings, chat
// sessions made and archived) are written to the memory folder from what each change
// touched, not by comparing every memory and history entry: whatever the mix, the
// archived memories and every history entry stay listed, through the folds of the
// folder's journals and a kill, and the index and MEMORY.md follow the live memories.
#include <signal.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "seeded_memory_store.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::memory::changes_amid_saves {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSeeded = 120;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the program should hold: the live memories oldest first with their contents,
// the archived ones with their reasons, and how many history entries of each action.
struct Expected {
  std::deque<std::string> live;
  std::map<std::string, std::string> content;
  std::map<std::string, std::string> archived;  // id -> reason
  std::map<std::string, std::size_t> actions;
};

class MemoryChangesAmidSavesHeadless : public ::testing::Test {
 protected:
  MemoryChangesAmidSavesHeadless() {
    write_seeded_memory_store(home_.config() / "Vantor" / "vantor-state.json", home_.root() / "ws", kSeeded,
                              "about tea");
    for (int i = 0; i < kSeeded; ++i) {
      const std::string id = "memory-" + std::to_string(1'700'000'000'000 + i);
      expected_.live.push_back(id);
      expected_.content[id] = "seeded note " + std::to_string(i) + " about tea";
    }
    expected_.actions["create"] = kSeeded;
  }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  // One round of an afternoon's mix; every seventh also edits and archives a memory.
  void round(vantor::testing::HeadlessChild& child, int n) {
    const std::string text = "afternoon memory " + std::to_string(n) + " about walks";
    const std::string added = invoke(child, "memory:add", Json{{"content", text}, {"type", "fact"}}).value("id", "");
    ASSERT_FALSE(added.empty());
    expected_.live.push_back(added);
    expected_.content[added] = text;
    ++expected_.actions["create"];
    const std::string oldest = expected_.live.front();
    expected_.live.pop_front();
    invoke(child, "memory:delete", Json(oldest));
    expected_.archived[oldest] = "manual-delete";
    ++expected_.actions["archive"];
    invoke(child, "db:save-settings", Json{{"theme", n % 2 ? "dark" : "light"}});
    const Json session = invoke(child, "chat:create-session", Json("afternoon " + std::to_string(n)));
    invoke(child, "chat:archive-session", Json(session.is_object() ? session.value("id", "") : session.get<std::string>()));
    if (n % 7 == 3) {
      const std::string edited = expected_.live[expected_.live.size() / 2];
      const std::string changed = "edited memory " + std::to_string(n) + " about rivers";
      invoke(child, "memory:update", Json{{"id", edited}, {"content", changed}});
      expected_.content[edited] = changed;
      ++expected_.actions["update"];
      const std::string put_away = expected_.live[expected_.live.size() / 3];
      invoke(child, "memory:archive", Json{{"id", put_away}, {"reason", "tidy " + std::to_string(n)}});
      expected_.live.erase(std::find(expected_.live.begin(), expected_.live.end(), put_away));
      expected_.archived[put_away] = "tidy " + std::to_string(n);
      ++expected_.actions["archive"];
    }
  }

  void expect_as_expected(vantor::testing::HeadlessChild& child) {
    std::set<std::string> live;
    for (const Json& memory : invoke(child, "memory:list", Json::object())) {
      const std::string id = memory.value("id", "");
      EXPECT_TRUE(live.insert(id).second) << id << " listed twice";
      EXPECT_EQ(memory.value("content", ""), expected_.content[id]) << id;
    }
    EXPECT_EQ(live, std::set<std::string>(expected_.live.begin(), expected_.live.end()));
    std::map<std::string, std::string> archived;
    for (const Json& memory : invoke(child, "memory:archived", Json::object())) {
      EXPECT_EQ(memory.value("status", ""), "archived");
      EXPECT_TRUE(archived.emplace(memory.value("id", ""), memory.value("archiveReason", "")).second);
    }
    EXPECT_EQ(archived, expected_.archived);
    std::map<std::string, std::size_t> actions;
    std::set<std::string> entries;
    for (const Json& entry : invoke(child, "memory:history", Json::object())) {
      ++actions[entry.value("action", "")];
      EXPECT_TRUE(entries.insert(entry.value("id", "")).second) << "a history entry is listed twice";
    }
    EXPECT_EQ(actions, expected_.actions);
    // The index: an edited text is found, a memory put away is not.
    const Json walks = invoke(child, "memory:search", Json{{"query", "walks"}, {"limit", 500}});
    std::set<std::string> found;
    for (const Json& hit : walks) found.insert(hit.value("id", ""));
    for (const auto& [id, text] : expected_.content) {
      const bool live_walk = text.find("walks") != std::string::npos &&
                             std::find(expected_.live.begin(), expected_.live.end(), id) != expected_.live.end();
      EXPECT_EQ(found.count(id), live_walk ? 1u : 0u) << id << ": " << text;
    }
    // MEMORY.md lists the newest live memory (the seeded ones dated ahead come first).
    const std::string digest = text_of(home_.root() / "ws" / "memory" / "MEMORY.md") + "\n";
    auto listed = [&](const std::string& id) { return digest.find("] " + expected_.content[id] + "\n") != std::string::npos; };
    EXPECT_TRUE(listed(expected_.live.back())) << digest;
    EXPECT_FALSE(listed(expected_.archived.begin()->first)) << digest;
  }

  vantor::testing::TempHome home_;
  Expected expected_;
  int id_ = 0;
};

// Enough rounds that the journals go past their limit and are folded into the list files
// more than once; the program is looked at while it runs, then killed between two rounds
// and started again, and it goes on from what the folder holds.
TEST_F(MemoryChangesAmidSavesHeadless, ArchivedMemoriesAndHistoryStayWholeThroughFoldsAndAKill) {
  {
    vantor::testing::HeadlessChild child(home_);
    for (int n = 0; n < 90; ++n) {
      round(child, n);
      if (::testing::Test::HasFatalFailure()) return;
      if (n == 45) expect_as_expected(child);
    }
    expect_as_expected(child);
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  {
    vantor::testing::HeadlessChild child(home_);
    expect_as_expected(child);
    for (int n = 90; n < 130; ++n) {
      round(child, n);
      if (::testing::Test::HasFatalFailure()) return;
    }
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  vantor::testing::HeadlessChild child(home_);
  expect_as_expected(child);
}

}  // namespace
}  // namespace vantor::memory::changes_amid_saves
