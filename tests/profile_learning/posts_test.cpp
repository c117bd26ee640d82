/*
 * Checks how saved post files become NormalizedPost values. Small JSON files go into a temporary
 * account folder, load_account_posts reads them back, and the tests look at number parsing, the
 * choice between alternative keys, sort order and the limit. Bad values and broken files are
 * expected to be passed over or replaced by defaults, so one of them does not stop the rest from
 * loading.
 */
#include "profile_learning/posts.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.h"

namespace vantor::profile_learning {
namespace {

void write_post_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Runs one text through the real folder loader, so file reading and normalizing are tested
// together. EXPECT_EQ does not end the function, hence the check for an empty list before front().
NormalizedPost load_single_post(const std::string& text) {
  testing::TempHome home;
  write_post_file(home.root() / "account" / "posts" / "one.json", text);
  auto posts = evidence::load_account_posts(home.root() / "account", 240);
  EXPECT_EQ(posts.size(), 1u) << text;
  return posts.empty() ? NormalizedPost{} : posts.front();
}

TEST(ProfilePostsJsonI64, ReadsIntegersAndSeparatedTextsOnly) {
  struct Case {
    std::string stats;
    std::int64_t likes;
  };
  // Commas between digits and one leading sign are accepted, so "1,234" gives 1234 and "+7" gives
  // 7. Decimals, units, spaces and a doubled sign give 0, and so does 12.0, because it is a float
  // in JSON even though it is whole. 18446744073709551615 does not fit a signed 64-bit value and
  // also gives 0 instead of wrapping to -1.
  for (const auto& [stats, likes] : {Case{R"({"likes":"1,234"})", 1234},
                                     Case{R"({"likes":"1.2万"})", 0},
                                     Case{R"({"likes":"12.5"})", 0},
                                     Case{R"({"likes":" 12"})", 0},
                                     Case{R"({"likes":"+7"})", 7},
                                     Case{R"({"likes":"--7"})", 0},
                                     Case{R"({"likes":12.0})", 0},
                                     Case{R"({"likes":-3})", -3},
                                     Case{R"({"likes":18446744073709551615})", 0},
                                     Case{R"({"likes":"99999999999999999999"})", 0},
                                     Case{R"({"likes":true})", 0},
                                     Case{R"({})", 0},
                                     Case{R"([1])", 0}}) {
    EXPECT_EQ(evidence::json_i64(nlohmann::json::parse(stats), "likes"), likes) << stats;
  }
}

TEST(ProfilePostsNormalize, PicksKeysByPreferenceAndFallsBack) {
  // The blank id is passed over for noteId, which is then trimmed to n1. Among the tags, the empty
  // text and the number 3 are dropped. The transcript is trimmed and follows the body under its
  // own heading, after an empty line.
  NormalizedPost post = load_single_post(
      R"({"id":"   ","noteId":" n1 ","title":" T ","text":"body","transcript":"  spoken ",
          "type":"video","tags":["  a ","",3,"b"],"media":[1,2],
          "stats":{"likes":"2,000","collects":5,"favorites":9,"comments":1,"shares":2,"views":"3"}})");
  EXPECT_EQ(post.id, "n1");
  EXPECT_EQ(post.title, "T");
  EXPECT_EQ(post.content, "body\n\n视频转录：\nspoken");
  EXPECT_EQ(post.kind, "video");
  EXPECT_EQ(post.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(post.media_count, 2u);
  EXPECT_EQ(post.stats.likes, 2000);
  // favorites (9) and collects (5) feed the same count, and here 9 is the one kept.
  EXPECT_EQ(post.stats.collects, 9);
  EXPECT_EQ(dump_compact(to_json(post.stats)),
            R"({"collects":9,"comments":1,"likes":2000,"shares":2,"views":3})");

  // With no id key the trimmed url stands in as the id. An empty media list does not count as
  // media, so the kind falls back to post.
  NormalizedPost only_url = load_single_post(R"({"url":" https://x/1 ","transcript":"t","media":[]})");
  EXPECT_EQ(only_url.id, "https://x/1");
  EXPECT_EQ(only_url.content, "视频转录：\nt");
  EXPECT_EQ(only_url.kind, "post");
  EXPECT_EQ(dump_compact(to_json(only_url.stats)),
            R"({"collects":0,"comments":0,"likes":0,"shares":0,"views":0})");

  // A post with nothing to identify it still loads, with an empty id. One media item and no type
  // give the kind media, and tags that are not a list give none.
  NormalizedPost bare = load_single_post(R"({"media":[{}],"tags":"x"})");
  EXPECT_EQ(bare.id, "");
  EXPECT_EQ(bare.kind, "media");
  EXPECT_TRUE(bare.tags.empty());
}

TEST(ProfilePostsLoad, SortsByLikesCollectsTitleAndSkipsOtherFiles) {
  testing::TempHome home;
  auto posts_dir = home.root() / "account" / "posts";
  // Titles run against the file names here: a.json has title b and b.json has title a. The
  // expected b before a therefore comes from the title, not from the name or the id.
  write_post_file(posts_dir / "a.json", R"({"id":"a","title":"b","stats":{"likes":5}})");
  write_post_file(posts_dir / "b.json", R"({"id":"b","title":"a","stats":{"likes":5}})");
  // Ties with a and b on likes, so its one collect decides and puts it ahead of both.
  write_post_file(posts_dir / "c.json", R"({"id":"c","title":"z","stats":{"likes":5,"collects":1}})");
  write_post_file(posts_dir / "d.json", R"({"id":"d","stats":{"likes":50}})");
  // Would sort first with its 500 likes if the extension were matched without regard to case.
  write_post_file(posts_dir / "e.JSON", R"({"id":"e","stats":{"likes":500}})");
  write_post_file(posts_dir / "f.txt", R"({"id":"f"})");
  write_post_file(posts_dir / "g.json", "not json");
  std::vector<std::string> ids;
  for (const auto& post : evidence::load_account_posts(home.root() / "account", 240)) ids.push_back(post.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "c", "b", "a"}));
  EXPECT_TRUE(evidence::load_account_posts(home.root() / "missing", 240).empty());
}

TEST(ProfilePostsLoad, StopsAtTheLimitCountingOnlyReadablePosts) {
  testing::TempHome home;
  auto posts_dir = home.root() / "account" / "posts";
  for (int index = 0; index < 300; ++index) {
    write_post_file(posts_dir / ("p" + std::to_string(index) + ".json"), R"({"title":"t"})");
  }
  // Files that must not use up the limit. Folder order is unspecified, so they may turn up
  // anywhere among the 300 good ones, and counting them could leave fewer than 240 posts.
  for (int index = 0; index < 20; ++index) {
    write_post_file(posts_dir / ("broken" + std::to_string(index) + ".json"), "{");
    write_post_file(posts_dir / ("upper" + std::to_string(index) + ".JSON"), R"({"title":"u"})");
  }
  auto posts = evidence::load_account_posts(home.root() / "account", 240);
  EXPECT_EQ(posts.size(), 240u);
  // A title of u would mean that an upper-case .JSON file had been read.
  for (const auto& post : posts) EXPECT_EQ(post.title, "t");
}

}  // namespace
}  // namespace vantor::profile_learning
