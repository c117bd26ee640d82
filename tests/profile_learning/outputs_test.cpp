/*
 * Writes account learning files into a temporary folder and checks what ends up on disk. Exact
 * text comparisons pin what a parsed value would hide: key order, two-space indent, number form
 * and the lack of a final newline. Parsed comparisons cover content where layout is not the point.
 * The models are built by hand and the time text is passed in, so the expected output does not
 * depend on the clock.
 */
#include "profile_learning/outputs.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_learning/quality.h"
#include "support/temp_home.h"

namespace vantor::profile_learning::outputs {
namespace outputs_json_test {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk for the exact comparisons. A file that cannot be
// opened yields an empty string, so a missing output shows up as a mismatch or a parse error.
std::string read_output_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

NormalizedPost evidence_post(std::string id, std::string content = "正文") {
  NormalizedPost post;
  post.id = std::move(id);
  // Built from post.id because the id parameter has already been moved from.
  post.title = "标题" + post.id;
  post.content = std::move(content);
  post.kind = "post";
  return post;
}

}  // namespace outputs_json_test

using namespace outputs_json_test;

TEST(ProfileLearningJsonFiles, StatsFileHasSortedKeysAndFloatPercents) {
  testing::TempHome home;
  // Nothing in the test creates these folders, so the writer has to make the missing parents
  // itself.
  const fs::path dir = home.root() / "account" / "distillation";
  DistillationModel model;
  model.post_count = 3;
  model.content_complete_count = 2;
  model.title_patterns = {{"疑问型", 1, 33.3, {"为什么\"难\""}}};
  // A count of 3 out of 3 posts beside 50.0 percent shows that the writer copies the percent from
  // the model and does not work it out again. The whole number also has to print as 50.0, not 50.
  model.topic_tags = {{"旅行", 3, 50.0, {}}};
  ASSERT_TRUE(write_stats(dir, model, 1, "1700000000000"));
  // Keys are in alphabetical order, not in the order the model fields were set, and empty lists
  // are written as [] instead of being left out.
  const std::string expected = R"({
  "contentCompleteCount": 2,
  "ctaPatterns": [],
  "generatedAt": "1700000000000",
  "openingPatterns": [],
  "postCount": 3,
  "schemaVersion": 1,
  "titlePatterns": [
    {
      "count": 1,
      "examples": [
        "为什么\"难\""
      ],
      "name": "疑问型",
      "percent": 33.3
    }
  ],
  "topicTags": [
    {
      "count": 3,
      "examples": [],
      "name": "旅行",
      "percent": 50.0
    }
  ],
  "valueWords": []
})";
  EXPECT_EQ(read_output_text(dir / "stats.json"), expected);
}

TEST(ProfileLearningJsonFiles, EvidencePackKeepsFirst80PostsAndExcerpts) {
  testing::TempHome home;
  const fs::path dir = home.root() / "distillation";
  std::vector<NormalizedPost> posts;
  for (int i = 0; i < 100; ++i) posts.push_back(evidence_post("p" + std::to_string(i)));
  std::string long_text;
  // The character takes three bytes in UTF-8, so this text is 1000 characters and 3000 bytes long.
  // That lets the excerpt checks tell a limit in characters from one in bytes.
  for (int i = 0; i < 1000; ++i) long_text += "字";
  posts[0].content = long_text;
  // Exactly 900 characters (2700 bytes), the longest text that must come through uncut.
  posts[1].content = long_text.substr(0, 900 * 3);
  posts[1].tags = {"#旅行"};
  posts[1].stats = PostStats{.likes = 1, .collects = 2, .comments = 3, .shares = 4, .views = 5};
  DistillationModel model;
  // p95 lies outside the first 80 posts, so its id in topPosts has no matching entry under posts.
  model.top_posts = {posts[95], posts[1]};
  model.opinion_candidates = {{"其实如此", "p1", "标题p1", 9, "判断词"}};
  // The keys are given as b before a, so the order check on the file text below has something to
  // prove.
  const Json profile = Json::parse(R"({"username":"u","b":1,"a":2})");

  ASSERT_TRUE(write_evidence_pack(dir, profile, posts, model, 1, "42"));
  const std::string text = read_output_text(dir / "evidence-pack.json");
  const Json pack = Json::parse(text);
  // Stops the test here on a wrong size, since indexing a const array past its end is undefined.
  ASSERT_EQ(pack["posts"].size(), 80u);
  EXPECT_EQ(pack["posts"][79]["id"], "p79");
  EXPECT_EQ(pack["topPosts"], Json::parse(R"(["p95","p1"])"));
  EXPECT_EQ(pack["profile"], profile);
  EXPECT_EQ(pack["sourceType"], "own_account");
  EXPECT_EQ(pack["generatedAt"], "42");
  // The ellipsis counts towards the limit: 1000 characters become 899 plus the mark, 900 in all.
  // The cut falls between whole characters, at byte 2697.
  EXPECT_EQ(pack["posts"][0]["contentExcerpt"], long_text.substr(0, 899 * 3) + "…");
  EXPECT_EQ(pack["posts"][1]["contentExcerpt"], posts[1].content);
  EXPECT_EQ(pack["posts"][1]["tags"], Json::parse(R"(["#旅行"])"));
  EXPECT_EQ(pack["posts"][2]["tags"], Json::array());
  EXPECT_EQ(pack["posts"][1]["stats"], Json::parse(R"({"collects":2,"comments":3,"likes":1,"shares":4,"views":5})"));
  // Pins the number of keys in a post entry, so an added or dropped field fails even if no other
  // line looks at it.
  EXPECT_EQ(pack["posts"][1].size(), 9u);
  // Byte order of keys in the file, not only in the parsed value.
  EXPECT_LT(text.find("\"posts\""), text.find("\"profile\""));
  EXPECT_LT(text.find("\"sourceLikes\""), text.find("\"sourcePostId\""));
  EXPECT_LT(text.find("\"sourcePostId\""), text.find("\"sourceTitle\""));
  EXPECT_LT(text.find("\"a\": 2"), text.find("\"b\": 1"));

  // The same input writes the same bytes.
  ASSERT_TRUE(write_evidence_pack(dir, profile, posts, model, 1, "42"));
  EXPECT_EQ(read_output_text(dir / "evidence-pack.json"), text);

  // Writes over the larger pack from above, so leftover text would break the parse. Empty input
  // still gives every key, with [] for lists and {} for the profile.
  ASSERT_TRUE(write_evidence_pack(dir, Json::object(), {}, DistillationModel{}, 1, "42"));
  EXPECT_EQ(Json::parse(read_output_text(dir / "evidence-pack.json")),
            Json::parse(R"({"generatedAt":"42","opinionCandidates":[],"posts":[],"profile":{},
                            "schemaVersion":1,"sourceType":"own_account","topPosts":[]})"));
}

TEST(ProfileLearningJsonFiles, QualityReportAndMemoryCandidates) {
  testing::TempHome home;
  const fs::path account = home.root() / "account";
  DistillationModel model;
  model.post_count = 3;
  model.content_complete_count = 1;
  model.title_patterns = {{"数字型", 1, 33.3, {}}};
  model.guardrails = {"- g"};
  // Must come after the counts are set, because the warnings are worked out from them: 3 posts are
  // fewer than 10, 1 of 3 is under 50%, and there are no opinion candidates, which gives the three
  // texts expected below.
  model.quality_warnings = quality::quality_warnings(model);
  model.memory_candidates = {{"account_guardrail", "不要编造", {"a", "b"}, 0.7},
                             {"account_preference", "标题", {}, 1.0}};
  ASSERT_TRUE(write_quality_report(account / "distillation", model, 1, "7"));
  EXPECT_EQ(read_output_text(account / "distillation" / "quality-report.json"), R"({
  "contentCompleteness": 0.33,
  "generatedAt": "7",
  "hasGuardrails": true,
  "hasOpinionCandidates": false,
  "hasStyleRules": false,
  "hasTitlePatterns": true,
  "readyForRuntime": false,
  "sampleSize": 3,
  "schemaVersion": 1,
  "sourceType": "own_account",
  "warnings": [
    "样本少于 10 条，只能形成初步风格判断。",
    "正文完整率低于 50%，认知层与正文结构判断不稳定。",
    "观点句候选不足，核心信念暂不应强写入长期记忆。"
  ]
})");

  // The raw string passes \t on to the JSON parser, which turns it into a real tab, so the id is
  // trimmed of tabs as well as spaces.
  ASSERT_TRUE(write_memory_candidates(account, Json::parse(R"({"id":"  acc-1 \t"})"), model, 1, "7"));
  EXPECT_EQ(Json::parse(read_output_text(account / "memory-candidates.json")), Json::parse(R"({
    "candidates": [
      {"accountId":"acc-1","confidence":0.7,"createdAt":"7","evidencePostIds":["a","b"],
       "kind":"account_guardrail","scope":"space","source":"profile_learning","status":"pending","text":"不要编造"},
      {"accountId":"acc-1","confidence":1.0,"createdAt":"7","evidencePostIds":[],
       "kind":"account_preference","scope":"space","source":"profile_learning","status":"pending","text":"标题"}
    ],
    "schemaVersion": 1,
    "updatedAt": "7"})"));
  // JSON comparison treats 1 and 1.0 as equal, so only the file text can show that the confidence
  // was written as a float.
  EXPECT_NE(read_output_text(account / "memory-candidates.json").find("\"confidence\": 1.0"), std::string::npos);

  // An id that is not a string, an id of blanks only and a profile that is not an object each give
  // an empty accountId, and the write still succeeds.
  for (const char* profile : {R"({"id":42})", R"({"id":"   "})", "[]"}) {
    ASSERT_TRUE(write_memory_candidates(account, Json::parse(profile), model, 1, "7"));
    EXPECT_EQ(Json::parse(read_output_text(account / "memory-candidates.json"))["candidates"][0]["accountId"], "")
        << profile;
  }
  // With no candidates the file is still written, replacing the earlier list with an empty one.
  model.memory_candidates.clear();
  ASSERT_TRUE(write_memory_candidates(account, Json::object(), model, 1, "7"));
  EXPECT_EQ(read_output_text(account / "memory-candidates.json"),
            "{\n  \"candidates\": [],\n  \"schemaVersion\": 1,\n  \"updatedAt\": \"7\"\n}");
}

TEST(ProfileLearningJsonFiles, WriteFailureReturnsTheErrorText) {
  testing::TempHome home;
  const fs::path blocker = home.root() / "blocker";
  // The temporary stream closes at the end of the statement, so a regular file stands where a
  // parent folder is needed and the folder below it cannot be created.
  std::ofstream(blocker) << "x";
  const auto written = write_stats(blocker / "distillation", DistillationModel{}, 1, "1");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().message().empty());
}

}  // namespace vantor::profile_learning::outputs
