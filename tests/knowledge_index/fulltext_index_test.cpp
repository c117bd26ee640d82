#include "knowledge_index/fulltext_index.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <xapian.h>

#include "knowledge_index/catalog_fixture.h"

namespace vantor::knowledge_index::fulltext_index {
namespace {

using catalog_testing::CatalogWorld;

DocumentBlockRecord block(const std::string& source, const std::string& id, const std::string& text,
                          std::optional<std::string> title = std::nullopt) {
  DocumentBlockRecord b;
  b.block_id = id;
  b.source_id = source;
  b.relative_path = "notes/" + id + ".md";
  b.title = std::move(title);
  b.text = text;
  b.normalized_text = document_blocks::normalize_text(text);
  return b;
}

std::vector<std::string> ids(const std::vector<FulltextBlockHit>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.block_id);
  return out;
}

std::filesystem::path index_folder(CatalogWorld& world) { return *catalog_root(world.state) / kIndexFolderName; }

TEST(FulltextIndex, NoIndexOrAnEmptyOneGivesNoHits) {
  CatalogWorld world;
  auto before = search_block_ids(world.state, "s", "anything", 5);
  ASSERT_TRUE(before) << before.error();
  EXPECT_TRUE(before->empty());
  ASSERT_TRUE(rebuild_index(world.state, {}));
  auto empty = search_block_ids(world.state, "s", "anything", 5);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(FulltextIndex, IdeographRunsMatchByCharacterPairs) {
  CatalogWorld world;
  ASSERT_TRUE(rebuild_index(world.state, {block("s", "whole", "依据合同法第五条"),
                                          block("s", "front", "这份合同已经签署"),
                                          block("s", "back", "不同法域的规定"),
                                          block("s", "other", "法律与道德")}));
  auto hits = search_block_ids(world.state, "s", "合同法", 10);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 3u) << ::testing::PrintToString(ids(*hits));
  EXPECT_EQ((*hits)[0].block_id, "whole");
  auto found = ids(*hits);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"back", "front", "whole"}));
}

TEST(FulltextIndex, FindsASourceCrowdedOutByAnotherAndComparesSourcesExactly) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 60; ++i) blocks.push_back(block("big", "big#" + std::to_string(i), "apple apple apple apple"));
  blocks.push_back(block("small", "small#0", "one apple among many other plain words in a long block"));
  blocks.push_back(block("small", "small#1", "apple pie", "Recipes"));
  blocks.push_back(block("Docs", "docs#0", "apple"));
  ASSERT_TRUE(rebuild_index(world.state, blocks));

  auto one = search_block_ids(world.state, "small", "apple", 1);
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  auto both = search_block_ids(world.state, "small", "apple", 5);
  ASSERT_TRUE(both) << both.error();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_GE((*both)[0].score, (*both)[1].score);
  EXPECT_EQ((*both)[0].block_id, one->front().block_id);

  auto capped = search_block_ids(world.state, "big", "apple", 7);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 7u);

  auto exact = search_block_ids(world.state, "docs", "apple", 5);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->empty());
  EXPECT_EQ(ids(search_block_ids(world.state, "Docs", "apple", 5).value()), std::vector<std::string>{"docs#0"});

  // Ids past the engine's term length are still indexed and filtered exactly.
  const std::string long_source(300, 's');
  ASSERT_TRUE(rebuild_index(world.state, {block(long_source, std::string(300, 'b'), "apple"),
                                          block(long_source + "t", "near", "apple")}));
  EXPECT_EQ(ids(search_block_ids(world.state, long_source, "apple", 5).value()),
            std::vector<std::string>{std::string(300, 'b')});
  ASSERT_TRUE(rebuild_index(world.state, blocks));

  // A block without title is found through its path; a title field through its own name.
  EXPECT_EQ(ids(search_block_ids(world.state, "small", "notes AND pie", 5).value()),
            std::vector<std::string>{"small#1"});
  EXPECT_EQ(ids(search_block_ids(world.state, "small", "title:recipes", 5).value()),
            std::vector<std::string>{"small#1"});
}

TEST(FulltextIndex, RejectedQueriesAndDamagedFoldersAnswerWithErrorsUntilARebuild) {
  CatalogWorld world;
  ASSERT_TRUE(rebuild_index(world.state, {block("s", "b1", "kept words")}));
  auto rejected = search_block_ids(world.state, "s", "kept AND", 5);
  ASSERT_FALSE(rejected);
  EXPECT_FALSE(rejected.error().empty());

  const auto folder = index_folder(world);
  auto garble = [&] {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "iamglass") << "not an index";
    std::ofstream(folder / "postlist.glass") << "garbage";
  };
  auto other_layout = [&] {
    std::filesystem::remove_all(folder);
    Xapian::WritableDatabase db(folder.string(), Xapian::DB_CREATE_OR_OVERWRITE);
    db.set_metadata("fields", "block_id source_id title relative_path text");
    db.commit();
  };
  auto plain_file = [&] {
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "a file where the folder belongs";
  };
  for (const auto& damage : {std::function<void()>(garble), std::function<void()>(other_layout),
                             std::function<void()>(plain_file)}) {
    damage();
    auto broken = search_block_ids(world.state, "s", "kept", 5);
    EXPECT_FALSE(broken);
    ASSERT_TRUE(rebuild_index(world.state, {block("s", "b2", "kept again")}));
    auto repaired = search_block_ids(world.state, "s", "kept", 5);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(ids(*repaired), std::vector<std::string>{"b2"});
  }
}

TEST(FulltextIndex, SearchesDuringRebuildsAlwaysSeeAWholeIndex) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 200; ++i) blocks.push_back(block("s", "b" + std::to_string(i), "steady words here"));
  ASSERT_TRUE(rebuild_index(world.state, blocks));

  std::atomic<bool> done = false;
  std::atomic<int> bad = 0;
  std::thread searcher([&] {
    while (!done) {
      auto hits = search_block_ids(world.state, "s", "steady", 3);
      if (!hits || hits->size() != 3) ++bad;
    }
  });
  std::vector<std::thread> rebuilders;
  for (int t = 0; t < 2; ++t) {
    rebuilders.emplace_back([&] {
      for (int round = 0; round < 4; ++round) {
        if (!rebuild_index(world.state, blocks)) ++bad;
      }
    });
  }
  for (auto& rebuilder : rebuilders) rebuilder.join();
  done = true;
  searcher.join();
  EXPECT_EQ(bad, 0);
  EXPECT_FALSE(std::filesystem::exists(index_folder(world).string() + ".building"));
  EXPECT_FALSE(std::filesystem::exists(index_folder(world).string() + ".retired"));
}

TEST(FulltextIndex, DocTextReadsTheFirstStoredText) {
  struct Case {
    const char* data;
    const char* field;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"block_id":["a","b"]})", "block_id", "a"},
      {R"({"block_id":[]})", "block_id", std::nullopt},
      {R"({"block_id":[5]})", "block_id", std::nullopt},
      {R"({"title":["t"]})", "block_id", std::nullopt},
      {"not json", "block_id", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(doc_text(c.data, c.field), c.expected) << c.data;
}

}  // namespace
}  // namespace vantor::knowledge_index::fulltext_index
