/*
 * Checks the random picker and what feeds it: the generator step and seed, the choice of up to
 * three items that prefers those not recently used, and the collection of candidates from the
 * store. Since the draw is random, the tests compare sets of ids, sizes and prefixes, and fix a
 * position only where a single item can fill it.
 */
#include "wander/random_pick.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::wander {
namespace {

std::vector<Json> items_with_ids(std::initializer_list<std::string> ids) {
  std::vector<Json> items;
  for (const std::string& id : ids) items.push_back(Json{{"id", id}});
  return items;
}

std::set<std::string> ids_of(const std::vector<Json>& items) {
  std::set<std::string> ids;
  for (const Json& item : items) ids.insert(item["id"].get<std::string>());
  return ids;
}

TEST(WanderGenerator, StepsXorshiftAndNeverStaysAtZero) {
  // The expected step is worked out by hand. Zero is a fixed point of shifts and xors, so a
  // generator at zero would stay there; the step replaces 0 with the constant first, which is why
  // both calls below give the same x.
  std::uint64_t x = kWanderGeneratorZeroState;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  EXPECT_EQ(wander_generator_step(0), x);
  EXPECT_EQ(wander_generator_step(kWanderGeneratorZeroState), x);
  EXPECT_NE(wander_shuffle_seed({}, 0), 0u);
}

TEST(WanderRandomPick, PrefersFreshItemsAndDropsBlankIds) {
  // Items whose id is blank or absent cannot be picked, even when nothing else is left.
  EXPECT_TRUE(pick_random_wander_items(items_with_ids({"", "  "}), {}).empty());
  EXPECT_TRUE(pick_random_wander_items({Json{{"title", "x"}}}, {}).empty());

  // Eight of the ten items are fresh, enough for three picks, so neither excluded item may appear.
  auto ten = pick_random_wander_items(items_with_ids({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}), {"a", "b"});
  ASSERT_EQ(ten.size(), 3u);
  EXPECT_EQ(ids_of(ten).size(), 3u);
  EXPECT_FALSE(ids_of(ten).contains("a") || ids_of(ten).contains("b"));

  // Fresh items come first, and the two open places are filled from the excluded ones. Trimming
  // serves only the comparison: a picked ' f2 ' keeps its blanks.
  auto mixed = pick_random_wander_items(items_with_ids({"r1", "f1", "r2", " f2 ", "r3", "r4", "r5"}),
                                        {"r1", "r2", "r3", "r4", "r5", "f2"});
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0]["id"], "f1") << "only f1 is fresh: the trimmed id of ' f2 ' is excluded";
  EXPECT_TRUE(mixed[1]["id"].get<std::string>().starts_with("r") || mixed[1]["id"] == " f2 ");

  // When every item is excluded they are still returned, and two items give two picks rather than
  // a failure.
  auto all_recent = pick_random_wander_items(items_with_ids({"x", "y"}), {"x", "y"});
  EXPECT_EQ(ids_of(all_recent), (std::set<std::string>{"x", "y"}));
}

TEST(WanderCandidates, NotesThenVideosThenDocuments) {
  // The store is filled with the document first and the note last, the reverse of the order
  // expected from the collector.
  store::AppStore store;
  store::DocumentKnowledgeSourceRecord source;
  source.id = "d";
  source.name = "Doc";
  source.root_path = "/r";
  source.sample_files = {"a/b.md"};
  store.document_sources.push_back(source);
  store::YoutubeVideoRecord video;
  video.id = "v";
  video.title = "Vid";
  video.description = "desc";
  store.youtube_videos.push_back(video);
  store::KnowledgeNoteRecord note;
  note.id = "n";
  note.title = "Note";
  // The 600 characters are cut to 500 in the candidate, with no ellipsis added.
  note.content = std::string(600, 'x');
  store.knowledge_notes.push_back(note);
  auto items = collect_wander_candidate_items(store);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["id"], "n");
  EXPECT_EQ(items[0]["content"].get<std::string>().size(), 500u);
  EXPECT_EQ(items[0]["meta"]["materialRef"]["workspacePath"], "knowledge/redbook/n");
  EXPECT_EQ(items[1]["type"], "video");
  EXPECT_EQ(items[1]["content"], "desc");
  // The source record is given no body text, so the content is composed from its root path and
  // sample file, and that sample also becomes the relativePath.
  EXPECT_EQ(items[2]["content"], "文档源：/r\n样例文件：a/b.md");
  EXPECT_EQ(items[2]["meta"]["relativePath"], "a/b.md");
}

}  // namespace
}  // namespace vantor::wander
