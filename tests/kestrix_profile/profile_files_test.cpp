#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"
#include "kestrix_profile/profile_space_fixture.h"
#include "support/temp_home.h"

namespace vantor::kestrix_profile {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class KestrixProfileFiles : public testing_space::ProfileSpaceTest {};

TEST_F(KestrixProfileFiles, AFreshWorkspaceGetsTheEightDefaultFiles) {
  ASSERT_TRUE(ensure_kestrix_profile_files(*state));
  EXPECT_EQ(read_text(folder() / "Agent.md"), default_agent_profile_doc());
  EXPECT_EQ(read_text(folder() / "Soul.md"), default_soul_profile_doc());
  EXPECT_EQ(read_text(folder() / "user.md"), default_user_profile_doc());
  EXPECT_EQ(read_text(folder() / "CreatorProfile.md"), default_creator_profile_doc());
  EXPECT_EQ(read_text(folder() / "BOOTSTRAP.md"), build_default_bootstrap_profile_doc());
  EXPECT_EQ(read_text(folder() / "style-profile.json"), "{}");

  auto identity = read_text(folder() / "identity.md");
  EXPECT_EQ(identity.rfind("# identity.md\n\n- Name: Vantor\n", 0), 0u) << identity;
  EXPECT_NE(identity.find("\n- UpdatedAt: "), std::string::npos);
  EXPECT_NE(identity.back(), '\n');

  // The onboarding state file: pretty, keys in byte order, no final line feed.
  auto onboarding = read_text(folder() / "onboarding-state.json");
  EXPECT_NE(onboarding.back(), '\n');
  auto parsed = parse_json(onboarding);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["version"], 2);
  EXPECT_EQ((*parsed)["flowMode"], "style-definition-chat");
  EXPECT_EQ((*parsed)["uiFlow"], Json::parse(R"({"draft":{"answers":{},"stepIndex":0},"summary":null,"version":"mvp-v1"})"));
  EXPECT_LT(onboarding.find("\"answers\""), onboarding.find("\"askedFirstQuestion\""));

  struct Lines {
    const char* file;
    long count;
  };
  for (auto [file, count] : {Lines{"Agent.md", 30}, Lines{"Soul.md", 15}, Lines{"identity.md", 7},
                             Lines{"user.md", 14}, Lines{"CreatorProfile.md", 28}, Lines{"BOOTSTRAP.md", 11}}) {
    auto text = read_text(folder() / file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, count) << file;
    EXPECT_EQ(text.find('\r'), std::string::npos) << file;
  }
}

TEST_F(KestrixProfileFiles, ExistingFilesAreNeverRewrittenAndMissingOnesComeBack) {
  ASSERT_TRUE(ensure_kestrix_profile_files(*state));
  auto identity = read_text(folder() / "identity.md");
  write_text(folder() / "user.md", "");  // an emptied document stays empty
  write_text(folder() / "Agent.md", "# Agent.md\n\nmine");
  std::filesystem::remove(folder() / "Soul.md");

  ASSERT_TRUE(ensure_kestrix_profile_files(*state));
  EXPECT_EQ(read_text(folder() / "user.md"), "");
  EXPECT_EQ(read_text(folder() / "Agent.md"), "# Agent.md\n\nmine");
  EXPECT_EQ(read_text(folder() / "Soul.md"), default_soul_profile_doc());
  EXPECT_EQ(read_text(folder() / "identity.md"), identity);
}

TEST_F(KestrixProfileFiles, TheBootstrapGuideFollowsTheOnboardingState) {
  struct Case {
    const char* onboarding;
    bool bootstrap;
  };
  const Case cases[] = {
      {R"({"completedAt":"1700000000000"})", false},
      {R"({"completedAt":"   "})", true},
      {R"({"completedAt":1700000000000})", true},
      {"not json at all", true},
  };
  for (const auto& row : cases) {
    ASSERT_TRUE(ensure_kestrix_profile_files(*state));
    write_text(folder() / "onboarding-state.json", row.onboarding);
    ASSERT_TRUE(ensure_kestrix_profile_files(*state)) << row.onboarding;
    EXPECT_EQ(std::filesystem::exists(folder() / "BOOTSTRAP.md"), row.bootstrap) << row.onboarding;
    // A broken state file is left as it is.
    EXPECT_EQ(read_text(folder() / "onboarding-state.json"), row.onboarding);
  }
}

TEST_F(KestrixProfileFiles, AProfileFolderThatCannotBeMadeIsTheSystemError) {
  std::filesystem::create_directories(folder().parent_path());
  write_text(folder(), "a file where the folder should be");
  auto result = ensure_kestrix_profile_files(*state);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message().empty());
  EXPECT_EQ(read_text(folder()), "a file where the folder should be");
}

TEST(KestrixProfileText, ReadTextIfExistsGivesEmptyForMissingOrInvalidText) {
  testing::TempHome home;
  EXPECT_EQ(read_text_if_exists(home.root() / "missing.md"), "");
  write_text(home.root() / "bad.md", std::string("ab\xff", 3));
  EXPECT_EQ(read_text_if_exists(home.root() / "bad.md"), "");
  write_text(home.root() / "good.md", "好");
  EXPECT_EQ(read_text_if_exists(home.root() / "good.md"), "好");
}

TEST(KestrixProfileText, CodeFencesAreStrippedFromModelOutput) {
  struct Case {
    const char* input;
    const char* expected;
  };
  for (auto [input, expected] : {
           Case{"```markdown\nline one\nline two\n```", "line one\nline two"},
           Case{"  ```md\n# Soul\n```\ntrailing talk  ", "# Soul"},
           Case{"```", ""},
           Case{"```no line feed at all", ""},
           Case{"```json\n{\"a\": 1}", "{\"a\": 1}"},  // no closing fence: the rest stays
           Case{"  plain text \n", "plain text"},
           Case{"``two backticks``", "``two backticks``"},
       }) {
    EXPECT_EQ(strip_optional_code_fence(input), expected) << input;
  }
}

TEST(KestrixProfileText, MarkdownTextsAreFenceFreeAndNonEmpty) {
  EXPECT_EQ(markdown_without_fence(std::string("```\n# Soul.md\nkind\n```")), "# Soul.md\nkind");
  EXPECT_EQ(markdown_without_fence(std::string("```\n```")), std::nullopt);
  EXPECT_EQ(markdown_without_fence(std::string("  ")), std::nullopt);
  EXPECT_EQ(markdown_without_fence(std::nullopt), std::nullopt);
}

TEST(KestrixProfileText, DocumentsAreNormalisedToStartWithAHeading) {
  EXPECT_EQ(normalize_profile_doc_markdown("Soul.md", "  be kind\n"), "# Soul.md\n\nbe kind");
  EXPECT_EQ(normalize_profile_doc_markdown("Soul.md", " \n# Mine\ntext \n"), "# Mine\ntext");
  auto blank = normalize_profile_doc_markdown("user.md", " \n\t\n\u3000");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "user.md 文档不能为空");
}

TEST_F(KestrixProfileFiles, OneDocumentIsReplacedFromTheFrontEnd) {
  auto updated = update_kestrix_profile_doc(*state, "creator_profile", "  定位：AI 工具\n");
  ASSERT_TRUE(updated) << updated.error();
  const std::string content = "# CreatorProfile.md\n\n定位：AI 工具";
  EXPECT_EQ(read_text(folder() / "CreatorProfile.md"), content);
  EXPECT_EQ(*updated, (Json{{"content", content},
                            {"docType", "creator_profile"},
                            {"fileName", "CreatorProfile.md"},
                            {"path", (folder() / "CreatorProfile.md").string()},
                            {"success", true}}));

  // identity.md and BOOTSTRAP.md cannot be written this way; the check is exact.
  for (const char* type : {"identity", "bootstrap", "Soul", "SOUL", ""}) {
    auto refused = update_kestrix_profile_doc(*state, type, "# x");
    ASSERT_FALSE(refused) << type;
    EXPECT_EQ(refused.error().message(), std::string("unsupported profile doc type: ") + type);
  }
  EXPECT_EQ(read_text(folder() / "identity.md").rfind("# identity.md\n\n- Name: Vantor", 0), 0u);

  // A blank document is refused and the file stays as it was.
  auto blank = update_kestrix_profile_doc(*state, "soul", "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Soul.md 文档不能为空");
  EXPECT_EQ(read_text(folder() / "Soul.md"), default_soul_profile_doc());
}

TEST_F(KestrixProfileFiles, StyleProfileLoadsAnyJsonAndSavesPretty) {
  auto fresh = load_kestrix_style_profile(*state);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh, Json::object());

  write_text(folder() / "style-profile.json", "[1, 2]");
  EXPECT_EQ(*load_kestrix_style_profile(*state), Json::array({1, 2}));
  write_text(folder() / "style-profile.json", "not json");
  EXPECT_EQ(*load_kestrix_style_profile(*state), Json::object());
  EXPECT_EQ(read_text(folder() / "style-profile.json"), "not json") << "left until the next save";

  Json profile;
  profile["writingPreferences"] = Json{{"structureValue", 70}, {"openingStyle", "hook"}};
  profile["audienceModel"] = Json{{"rolePosition", "顾问"}};
  ASSERT_TRUE(save_kestrix_style_profile(*state, profile));
  EXPECT_EQ(read_text(folder() / "style-profile.json"),
            "{\n  \"audienceModel\": {\n    \"rolePosition\": \"顾问\"\n  },\n  \"writingPreferences\": {\n"
            "    \"openingStyle\": \"hook\",\n    \"structureValue\": 70\n  }\n}");
  EXPECT_EQ(*load_kestrix_style_profile(*state), profile);
}

}  // namespace
}  // namespace vantor::kestrix_profile
