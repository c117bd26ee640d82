/*
 * Runs backfill_profile_json against an account folder in a temporary home and compares the
 * profile.json it leaves behind. BackfillAccount holds the folder: write_profile sets the starting
 * file, and run calls the function with a fixed time stamp and parses the result. backfill_model
 * supplies the deterministic values, and a distillation passed beside it overrides them key by
 * key. A test that skips write_profile starts without an account folder.
 */
#include "profile_learning/backfill.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.h"

namespace vantor::profile_learning {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for the comparisons below. A missing file reads as an empty
// string.
std::string backfill_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PatternStat backfill_pattern(std::string name) { return PatternStat{std::move(name), 1, 10.0, {}}; }

// Four title patterns, one more than the three that toneTags is expected to hold. The second
// guardrail has its "- " prefix twice, and both must go.
DistillationModel backfill_model() {
  DistillationModel model;
  model.topic_tags = {backfill_pattern("通勤"), backfill_pattern("穿搭")};
  model.title_patterns = {backfill_pattern("数字型"), backfill_pattern("疑问型"), backfill_pattern("教程型"),
                          backfill_pattern("清单型")};
  model.guardrails = {"- 不编造数据", "- - 不引战"};
  return model;
}

// home must stay declared before account, whose initializer reads home.root().
struct BackfillAccount {
  testing::TempHome home;
  fs::path account = home.root() / "account";

  void write_profile(const std::string& text) {
    fs::create_directories(account);
    std::ofstream(account / "profile.json", std::ios::binary) << text;
  }
  // EXPECT is used because ASSERT cannot return from a function with a result.
  Json run(const DistillationModel& model, const std::optional<Json>& distillation) {
    auto written = backfill_profile_json(account, model, distillation, "1700000000000");
    EXPECT_TRUE(written) << written.error();
    return Json::parse(backfill_file_text(account / "profile.json"));
  }
};

TEST(ProfileBackfill, FallsBackToTheDeterministicResultsKeepingOtherKeys) {
  BackfillAccount account;
  account.write_profile(R"({"username":"小明","positioning":"用户写的","platform":"red"})");
  // The user's own positioning is replaced, while username and platform stay.
  Json profile = account.run(backfill_model(), std::nullopt);
  EXPECT_EQ(profile,
            Json::parse(R"({"username":"小明","platform":"red","positioning":"以#通勤为主要创作方向的账号",
              "audience":"对相关内容感兴趣的读者","contentPillars":["#通勤","#穿搭"],
              "toneTags":["数字型","疑问型","教程型"],"forbiddenTopics":["不编造数据","不引战"],
              "profileUpdatedAt":"1700000000000"})"));

  // This second run works on the file the first one wrote: empty results replace the older lists
  // instead of leaving them.
  Json empty = account.run(DistillationModel{}, std::nullopt);
  EXPECT_EQ(empty["positioning"], "内容创作者");
  EXPECT_EQ(empty["contentPillars"], Json::array());
  EXPECT_EQ(empty["toneTags"], Json::array());
}

TEST(ProfileBackfill, TakesEachKeyFromTheDistillationWhereItHoldsIt) {
  struct Case {
    std::string distillation;
    std::string expected;  // the six keys but the time stamp
  };
  // In the first case the number 3 is dropped, the audience keeps its blanks, and the CTA style
  // leaves room for one title pattern. In the second, empty lists that are present still win, but
  // positioning and audience fall back for lack of a string. An array root holds no keys, so
  // everything falls back.
  const Case cases[] = {
      {R"({"strategyLayer":{"contentPillars":["效率工具",3,"职场"]},"cognitiveLayer":{"valuePositions":[" 务实 "]},
           "contentLayer":{"ctaStyle":"温和提问"},"guardrails":[{"rule":"不夸大"},{"evidence":"x"},{"rule":7}]})",
       R"({"positioning":"以效率工具为核心的创作者","audience":" 务实 ","contentPillars":["效率工具","职场"],
           "toneTags":["温和提问","数字型"],"forbiddenTopics":["不夸大"]})"},
      {R"({"strategyLayer":{"contentPillars":[]},"cognitiveLayer":{"valuePositions":[1]},"guardrails":[]})",
       R"({"positioning":"以#通勤为主要创作方向的账号","audience":"对相关内容感兴趣的读者","contentPillars":[],
           "toneTags":["数字型","疑问型","教程型"],"forbiddenTopics":[]})"},
      {R"([1,2])",
       R"({"positioning":"以#通勤为主要创作方向的账号","audience":"对相关内容感兴趣的读者","contentPillars":["#通勤","#穿搭"],
           "toneTags":["数字型","疑问型","教程型"],"forbiddenTopics":["不编造数据","不引战"]})"},
  };
  for (const Case& c : cases) {
    BackfillAccount account;
    Json profile = account.run(backfill_model(), Json::parse(c.distillation));
    profile.erase("profileUpdatedAt");
    EXPECT_EQ(profile, Json::parse(c.expected)) << c.distillation;
  }

  BackfillAccount no_titles;
  Json profile = no_titles.run(DistillationModel{}, Json::parse(R"({"contentLayer":{"ctaStyle":"温和提问"}})"));
  EXPECT_EQ(profile["toneTags"], Json({"温和提问"}));
}

TEST(ProfileBackfill, RewritesANonObjectRootUnchanged) {
  BackfillAccount account;
  account.write_profile("[1, 2]");
  // An array cannot take the summary keys, yet the call succeeds and writes the file again with
  // two-space indentation.
  EXPECT_EQ(account.run(backfill_model(), std::nullopt), Json::parse("[1,2]"));
  EXPECT_EQ(backfill_file_text(account.account / "profile.json"), "[\n  1,\n  2\n]");
}

// The import's data stays when profile.json cannot be read: the file is left as it is
// instead of being replaced by the six summary keys.
TEST(ProfileBackfill, LeavesAnUnreadableProfileAlone) {
  // One text is JSON that breaks off, the other is not valid UTF-8.
  for (const std::string& broken : {std::string(R"({"username":"小明",)"), std::string("\xff\xfe")}) {
    BackfillAccount account;
    account.write_profile(broken);
    auto written = backfill_profile_json(account.account, backfill_model(), std::nullopt, "1");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message().starts_with("profile.json 无法解析，未覆盖")) << written.error();
    EXPECT_EQ(backfill_file_text(account.account / "profile.json"), broken);
  }
  // A missing file, unlike a broken one, counts as an empty object.
  BackfillAccount missing;
  EXPECT_EQ(missing.run(DistillationModel{}, std::nullopt).size(), 6u);
}

}  // namespace
}  // namespace vantor::profile_learning
