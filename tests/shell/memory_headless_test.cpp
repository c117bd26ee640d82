#include <filesystem>
#include <fstream>
#include <string>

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

  Json hits = invoke("memory:search", {{"query", "天气"}});
  ASSERT_TRUE(hits.contains("ok")) << hits;
  ASSERT_EQ(hits["ok"].size(), 1u) << hits;
  EXPECT_EQ(hits["ok"][0]["content"], "今天天气很好");
  EXPECT_EQ(hits["ok"][0]["ranking"]["retrievalEngine"], "sqlite-fts5-bm25") << hits;
  EXPECT_EQ(hits["ok"][0]["matchReasons"], (Json{"bm25"})) << hits;

  Json diagnostics = invoke("memory:diagnostics", nullptr);
  ASSERT_TRUE(diagnostics.contains("ok")) << diagnostics;
  EXPECT_EQ(diagnostics["ok"]["fingerprintMatches"], true) << diagnostics;
  EXPECT_EQ(diagnostics["ok"]["indexedCount"], 3);

  // A deleted index is built again by the next search.
  ASSERT_TRUE(fs::remove(memory_folder / "index.sqlite"));
  hits = invoke("memory:search", {{"query", "天气"}});
  ASSERT_EQ(hits["ok"].size(), 1u) << hits;
  EXPECT_EQ(hits["ok"][0]["ranking"]["retrievalEngine"], "sqlite-fts5-bm25");
  EXPECT_TRUE(fs::exists(memory_folder / "index.sqlite"));

  // Adds after the first go to the lists' journals; the loaders fold them in.
  std::ifstream catalog_file(memory_folder / "catalog.json");
  Json catalog = Json::parse(catalog_file);
  ASSERT_FALSE(catalog["memories"].empty());
  EXPECT_EQ(catalog["memories"][0].size(), 21u);
  EXPECT_EQ(workspace::loaders::load_memories_from_fs(memory_folder).size(), 3u);
  EXPECT_EQ(workspace::loaders::load_memory_history_from_fs(memory_folder).size(), 3u);
  std::ifstream markdown_file(memory_folder / "MEMORY.md");
  const std::string markdown(std::istreambuf_iterator<char>(markdown_file), {});
  EXPECT_TRUE(markdown.starts_with("# MEMORY.md\n\n自动生成时间：")) << markdown;
  EXPECT_NE(markdown.find("## Active Memories\n- [general] "), std::string::npos) << markdown;

  EXPECT_EQ(invoke("memory:update", {{"id", "x"}, {"content", "y"}})["error"], "memory not found: x");
  EXPECT_EQ(invoke("memory:unknown", nullptr)["error"], "Vantor host does not recognize channel `memory:unknown`.");
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::shell
