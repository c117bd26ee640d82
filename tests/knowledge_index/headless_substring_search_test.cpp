// Terms the word index cannot see (a pair of ideographs inside a longer run, two Latin
// letters inside words) are still found in every block that holds them, in the same
// order, through the program's search.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document_parse/zip_fixture.h"
#include "knowledge_index/built_source.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using document_parse::testing::write_text;
using testing::BuiltSource;

std::vector<std::string> hit_paths(const Json& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.value("path", ""));
  return out;
}

TEST(KnowledgeSubstringSearchHeadless, ShortAndIdeographTermsFindEveryHolderInOrder) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  write_text(docs / "a.md", "合同法第五条规定了合同的效力\n");
  write_text(docs / "b.md", "这份合同已经签署完毕\n");
  write_text(docs / "c.md", "The AI model reads the contract\n");
  write_text(docs / "d.md", "An email about brain training arrived\n");
  write_text(docs / "e.md", "今天天气很好 nothing else here\n");

  BuiltSource source(docs);
  source.wait_for_build("合同", std::chrono::seconds(90));

  struct Case {
    const char* query;
    std::vector<std::string> paths;
  };
  for (const auto& [query, paths] : {Case{"合同", {"a.md", "b.md"}}, Case{"ai", {"c.md", "d.md"}},
                                     Case{"天气", {"e.md"}}, Case{"效", {"a.md"}}, Case{"zz", {}}}) {
    Json hits = source.grep(query);
    EXPECT_EQ(hit_paths(hits), paths) << query << hits;
  }
  EXPECT_EQ(source.child->finish(), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index
