// A program started again on a memory folder that the last run left takes up its
// catalog.json and history.json when they are exactly what it would write from the
// store: the first add then goes to the journals, as any later add does, instead of
// writing both lists whole. Files it cannot be sure of (edited by hand, written another
// way, missing, or behind the store) are written whole from the store, as before.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "memory/store_files.h"
#include "record_io/codec.h"
#include "store/app_store.h"
#include "support/headless_child.h"
#include "support/temp_home.h"
#include "seeded_memory_store.h"
#include "workspace/loaders/memory.h"

namespace vantor::memory::lists_as_left {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

void seed_store(const vantor::testing::TempHome& home, int count) {
  write_seeded_memory_store(home.config() / "Vantor" / "vantor-state.json", home.root() / "ws", count, "about tea");
}

Json invoke(vantor::testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  Json answer = child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

// What happens to the folder between the two runs, after the first left it with or
// without journal lines, and whether the second run's first add can take the files up.
// The folder alone keeps the memories: what the files hold as the second run finds
// them is the lists, an edit by hand included, and a journal that no longer names its
// file as it stands counts for nothing.
struct Case {
  const char* label;
  bool journalled;
  std::function<void(const fs::path& folder)> change;
  bool taken_up;
  std::size_t memories;  // what the folder holds after the second run's add
  std::size_t history;
  const char* fourth;    // the fourth memory's content then
};

TEST(MemoryListsAsLeftHeadless, TheFirstAddAfterAStartAppendsOnlyToFilesExactlyAsLeft) {
  constexpr const char* kSeeded = "seeded note 3 about tea";
  const std::vector<Case> cases = {
      {"untouched, with journals", true, [](const fs::path&) {}, true, 303, 303, kSeeded},
      {"untouched, one add in the journals", false, [](const fs::path&) {}, true, 302, 302, kSeeded},
      {"a memory edited by hand", false,
       [](const fs::path& folder) {
         std::string text = text_of(folder / "catalog.json");
         text.replace(text.find("seeded note 3 "), 14, "edited note 3 ");
         write_text(folder / "catalog.json", text);
       },
       false, 301, 302, "edited note 3 about tea"},
      {"the same records written compactly", false,
       [](const fs::path& folder) {
         write_text(folder / "history.json", Json::parse(text_of(folder / "history.json")).dump());
       },
       false, 302, 301, kSeeded},
      {"a journal removed", true, [](const fs::path& folder) { fs::remove(folder / "catalog.journal.jsonl"); }, false,
       301, 303, kSeeded},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    vantor::testing::TempHome home;
    seed_store(home, 300);
    const fs::path folder = home.root() / "ws" / "memory";
    int id = 0;
    {
      // The start takes the store file's memories into the folder, written whole; the
      // adds go to the journals.
      vantor::testing::HeadlessChild child(home);
      invoke(child, id, "memory:add", {{"content", "first lantern"}});
      if (item.journalled) invoke(child, id, "memory:add", {{"content", "second lantern"}});
      EXPECT_EQ(child.finish(30s), 0);
    }
    item.change(folder);
    const std::string catalog_before = text_of(folder / "catalog.json");
    const std::string history_before = text_of(folder / "history.json");
    std::string added_id;
    {
      // The add is the program's first call: nothing looked at the folder before it.
      vantor::testing::HeadlessChild child(home);
      added_id = invoke(child, id, "memory:add", {{"content", "lantern after the start"}}).value("id", "");
      if (item.taken_up) {
        EXPECT_TRUE(text_of(folder / "catalog.json") == catalog_before);
        EXPECT_TRUE(text_of(folder / "history.json") == history_before);
        // The header line and a line for each add since the lists were written whole.
        const std::size_t lines = item.journalled ? 4 : 3;
        EXPECT_EQ(line_count(text_of(folder / "catalog.journal.jsonl")), lines);
        EXPECT_EQ(line_count(text_of(folder / "history.journal.jsonl")), lines);
      }
      // What the folder holds, journals folded in, is the store's lists.
      const auto memories = workspace::loaders::load_memories_from_fs(folder);
      const auto history = workspace::loaders::load_memory_history_from_fs(folder);
      ASSERT_EQ(memories.size(), item.memories);
      EXPECT_EQ(memories.back().id, added_id);
      EXPECT_EQ(memories[3].content, item.fourth);
      EXPECT_EQ(history.size(), item.history);
      EXPECT_EQ(invoke(child, id, "memory:list", Json::object()).size(), item.memories);
      // MEMORY.md lists what the whole catalog gives, and a search finds the new memory.
      const auto body = [](const std::string& text) { return text.substr(text.find("\n\n## Active Memories")); };
      EXPECT_EQ(body(text_of(folder / "MEMORY.md")), body(store::memory_markdown_text(memories, "stamp")));
      const Json found = invoke(child, id, "memory:search", {{"query", "after the start"}, {"limit", 5}});
      ASSERT_EQ(found.size(), 1u) << found;
      EXPECT_EQ(found[0].value("id", ""), added_id);
      invoke(child, id, "memory:update", {{"id", added_id}, {"content", "lantern, edited"}});
      EXPECT_EQ(child.finish(30s), 0);
    }
    // Whether journalled or written whole, the folder holds the edit; the store file
    // holds no memory.
    const auto memories = workspace::loaders::load_memories_from_fs(folder);
    ASSERT_EQ(memories.size(), item.memories);
    EXPECT_EQ(memories.back().content, "lantern, edited");
    EXPECT_EQ(workspace::loaders::load_memory_history_from_fs(folder).size(), item.history + 1);
    auto saved = vantor::store::read_store_document(text_of(home.config() / "Vantor" / "vantor-state.json"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->memories.empty());
  }
}

// The add after a start that took the lists up is durable by its journal lines alone, as
// any later add: killed right after its answer, the next start finds it.
TEST(MemoryListsAsLeftHeadless, AnAddToListsTakenUpSurvivesAKill) {
  vantor::testing::TempHome home;
  seed_store(home, 300);
  int id = 0;
  {
    vantor::testing::HeadlessChild child(home);
    invoke(child, id, "memory:add", {{"content", "first lantern"}});
    EXPECT_EQ(child.finish(30s), 0);
  }
  std::string added_id;
  {
    vantor::testing::HeadlessChild child(home);
    added_id = invoke(child, id, "memory:add", {{"content", "lantern before the kill"}}).value("id", "");
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  vantor::testing::HeadlessChild child(home);
  const Json listed = invoke(child, id, "memory:list", Json::object());
  EXPECT_EQ(listed.size(), 302u);
  EXPECT_TRUE(std::ranges::any_of(listed, [&](const Json& memory) { return memory.value("id", "") == added_id; }));
  EXPECT_EQ(invoke(child, id, "memory:history", Json::object()).size(), 302u);
  EXPECT_EQ(child.finish(30s), 0);
  EXPECT_EQ(workspace::loaders::load_memories_from_fs(home.root() / "ws" / "memory").size(), 302u);
}

}  // namespace
}  // namespace vantor::memory::lists_as_left
