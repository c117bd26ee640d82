/*
 * Drives the real program's memory channels through a headless child, with a temporary home whose
 * state file points the workspace at a folder inside it. The state file has to be written before
 * the child starts; after that, calls go out one at a time with rising ids. One test follows added
 * memories into the search index and the files on disk, which it also reads from its own process.
 * The other sends malformed and loosely shaped requests and checks what was stored afterwards.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"
#include "workspace/loaders/memory.h"

namespace vantor::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(MemoryHeadless, AddedMemoriesAreFoundThroughTheFullTextIndex) {
  vantor::testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  const fs::path memory_folder = home.root() / "ws" / "memory";
  fs::create_directories(state_file.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the child is started.
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings", {{"workspace_dir", (home.root() / "ws").string()}}}}
                                   .dump();
  vantor::testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };

  for (const char* content : {"今天天气很好", "周末去爬山", "喜欢喝乌龙茶"}) {
    Json added = invoke("memory:add", {{"content", content}, {"tags", {"日常"}}});
    ASSERT_TRUE(added.contains("ok")) << added;
    EXPECT_EQ(added["ok"]["content"], content);
    EXPECT_EQ(added["ok"]["status"], "active");
  }

  // Of the three contents only the first holds these two characters, which sit inside an unspaced
  // sentence, so exactly one hit is due.
  Json hits = invoke("memory:search", {{"query", "天气"}});
  ASSERT_TRUE(hits.contains("ok")) << hits;
  ASSERT_EQ(hits["ok"].size(), 1u) << hits;
  EXPECT_EQ(hits["ok"][0]["content"], "今天天气很好");
  // The right text alone would not show which path found it, so the engine name is checked as
  // well.
  EXPECT_EQ(hits["ok"][0]["ranking"]["retrievalEngine"], "sqlite-fts5-bm25") << hits << child.stderr_tail();
  // Braces around one string build a one-element JSON array, so this compares with a list and not
  // with a plain text.
  EXPECT_EQ(hits["ok"][0]["matchReasons"], (Json{"bm25"})) << hits;

  Json diagnostics = invoke("memory:diagnostics", nullptr);
  ASSERT_TRUE(diagnostics.contains("ok")) << diagnostics;
  EXPECT_EQ(diagnostics["ok"]["fingerprintMatches"], true) << diagnostics;
  EXPECT_EQ(diagnostics["ok"]["indexedCount"], 3);

  // A deleted index is built again by the next search.
  ASSERT_TRUE(fs::remove(memory_folder / "index.sqlite"));
  // The child is still running when its index file is removed, so it has to notice the loss
  // itself; a hit from another engine would fail below.
  hits = invoke("memory:search", {{"query", "天气"}});
  ASSERT_EQ(hits["ok"].size(), 1u) << hits;
  EXPECT_EQ(hits["ok"][0]["ranking"]["retrievalEngine"], "sqlite-fts5-bm25") << hits << child.stderr_tail();
  EXPECT_TRUE(fs::exists(memory_folder / "index.sqlite"));

  // Adds after the first go to the lists' journals; the loaders fold them in.
  std::ifstream catalog_file(memory_folder / "catalog.json");
  Json catalog = Json::parse(catalog_file);
  // Guards the `[0]` below. A missing key reads as null here, which also counts as empty.
  ASSERT_FALSE(catalog["memories"].empty());
  // Pins how many entries the first stored record has, so a change to the record's layout has to
  // change this number too.
  EXPECT_EQ(catalog["memories"][0].size(), 21u);
  // These loaders run in the test process, so the three memories and three history entries come
  // from the files and not from the child's memory.
  EXPECT_EQ(workspace::loaders::load_memories_from_fs(memory_folder).size(), 3u);
  EXPECT_EQ(workspace::loaders::load_memory_history_from_fs(memory_folder).size(), 3u);
  std::ifstream markdown_file(memory_folder / "MEMORY.md");
  // The empty braces are the end-of-stream iterator, so the whole file is read.
  const std::string markdown(std::istreambuf_iterator<char>(markdown_file), {});
  // The compared prefix stops just before the generated time, which differs on each run.
  EXPECT_TRUE(markdown.starts_with("# MEMORY.md\n\n自动生成时间：")) << markdown;
  EXPECT_NE(markdown.find("## Active Memories\n- [general] "), std::string::npos) << markdown;

  EXPECT_EQ(invoke("memory:update", {{"id", "x"}, {"content", "y"}})["error"], "memory not found: x");
  EXPECT_EQ(invoke("memory:unknown", nullptr)["error"], "Vantor host does not recognize channel `memory:unknown`.");
  EXPECT_EQ(child.finish(30s), 0);
}

// The memory channels read their requests once: a field they do not take, or one of the
// wrong kind, is refused naming it and changes nothing; what the page and the workflow
// tool send is still taken.
TEST(MemoryHeadless, RequestsWithWrongTypedListsAreRefusedNamingTheField) {
  vantor::testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings", {{"workspace_dir", (home.root() / "ws").string()}}}}
                                   .dump();
  vantor::testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };

  Json added = invoke("memory:add", {{"content", "喜欢喝乌龙茶"}, {"type", "fact"}, {"tags", {"日常"}}});
  ASSERT_TRUE(added.contains("ok")) << added;
  const std::string memory_id = added["ok"]["id"];

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // The inner braces become the array `["a", 1]`: the text at index 0 passes, and the number at
  // index 1 is the one named, as `tags[1]`.
  const std::vector<Case> refused = {
      {"memory:add", {{"content", "x"}, {"tags", {"a", 1}}}, "请求参数 `tags[1]` 应为文本"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }

  // Nothing of the refused requests reached the store.
  Json listed = invoke("memory:list", {{"limit", 10}});
  ASSERT_TRUE(listed.contains("ok")) << listed;
  // One item means the refused add stored nothing, and revision 1 below means the first memory was
  // not touched either.
  ASSERT_EQ(listed["ok"]["items"].size(), 1u) << listed;
  EXPECT_EQ(listed["ok"]["items"][0]["content"], "喜欢喝乌龙茶");
  EXPECT_EQ(listed["ok"]["items"][0]["revision"], 1);

  // The shapes the page and the tool send: tags as a comma text, the query twice.
  Json updated =
      invoke("memory:update", {{"id", memory_id}, {"content", "爱喝乌龙茶"}, {"type", "fact"}, {"tags", "茶, 日常"},
                               {"reason", "user-edit"}});
  ASSERT_TRUE(updated.contains("ok")) << updated;
  // The comma text "茶, 日常" is split into two tags and the space after the comma is dropped.
  EXPECT_EQ(updated["ok"]["tags"], (Json{"茶", "日常"}));
  // The old and new contents both hold this term, so a single hit with the new text shows that the
  // update replaced the indexed entry instead of adding a second.
  Json hits = invoke("memory:search", {{"query", "乌龙茶"}, {"q", "乌龙茶"}, {"limit", 5}});
  ASSERT_TRUE(hits.contains("ok")) << hits;
  ASSERT_EQ(hits["ok"].size(), 1u) << hits;
  EXPECT_EQ(hits["ok"][0]["content"], "爱喝乌龙茶");
  // The payload here is the bare id text, not an object with an `id` field.
  EXPECT_EQ(invoke("memory:delete", Json(memory_id))["ok"], (Json{{"success", true}}));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::shell
