#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_world.h"
#include "support/headless_child.h"

namespace vantor::tools::knowledge_search {
namespace {

namespace fs = std::filesystem;

// The library channels of a headless program on a document source that has no indexed
// blocks: lists and searches come from its folder.
TEST(KnowledgeHeadless, GlobGrepAndReadOnASourceFolder) {
  vantor::testing::TempHome home;
  const fs::path docs = home.root() / "docs";
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  testing_world::write_file(docs / "b.md", ten);
  testing_world::write_file(docs / "B.md", "Line in upper B\n");
  testing_world::write_file(docs / "a" / "c.md", "nothing\n");
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", (home.root() / "ws").string()}}},
                                    {"activeSpaceId", "space-a"},
                                    {"documentSources",
                                     {{{"id", "src-1"},
                                       {"kind", "tracked-folder"},
                                       {"name", "Docs"},
                                       {"rootPath", docs.string()},
                                       {"locked", false},
                                       {"indexing", false},
                                       {"fileCount", 3},
                                       {"sampleFiles", Json::array()},
                                       {"createdAt", "1"},
                                       {"updatedAt", "1"}}}}}
                                   .dump();

  vantor::testing::HeadlessChild child(home);
  auto call = [&](int id, const char* channel, Json payload) {
    payload["sourceId"] = "src-1";
    return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}});
  };

  Json listed = call(1, "knowledge:glob", Json{{"limit", 0}});
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_EQ(listed["ok"]["searchMode"], "filesystem-fallback");
  EXPECT_EQ(listed["ok"]["files"], Json::array());
  EXPECT_EQ(listed["ok"]["totalMatches"], 3);
  Json ordered = call(2, "knowledge:glob", Json::object());
  ASSERT_TRUE(ordered.contains("ok")) << ordered;
  std::vector<std::string> paths;
  for (const auto& file : ordered["ok"]["files"]) paths.push_back(file["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"B.md", "a/c.md", "b.md"}));

  Json found = call(3, "knowledge:grep", Json{{"query", "LINE"}, {"limit", 2}});
  ASSERT_TRUE(found.contains("ok")) << found;
  EXPECT_EQ(found["ok"]["searchMode"], "filesystem-fallback");
  ASSERT_EQ(found["ok"]["hits"].size(), 2u);
  EXPECT_EQ(found["ok"]["hits"][0]["path"], "B.md");
  EXPECT_EQ(found["ok"]["hits"][1]["path"], "b.md");

  Json read = call(4, "knowledge:read", Json{{"path", "b.md"}, {"offset", 5}});
  ASSERT_TRUE(read.contains("ok")) << read;
  EXPECT_EQ(read["ok"]["lineStart"], 6);
  EXPECT_EQ(read["ok"]["lineEnd"], 10);
  EXPECT_EQ(read["ok"]["content"], "line 6\nline 7\nline 8\nline 9\nline 10");

  Json missing = call(5, "knowledge:glob", Json{{"path", "x"}});
  EXPECT_EQ(missing.value("error", Json()).dump(), Json("knowledge path does not exist: x").dump()) << missing;
}

}  // namespace
}  // namespace vantor::tools::knowledge_search
