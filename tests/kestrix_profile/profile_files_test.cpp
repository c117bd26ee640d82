#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"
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

class KestrixProfileFiles : public ::testing::Test {
 protected:
  KestrixProfileFiles() {
    AppStore store{};
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  std::filesystem::path folder() const { return home.home() / "ws" / "kestrix" / "profile"; }

  testing::TempHome home;
  std::unique_ptr<AppState> state;
};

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
  EXPECT_FALSE(result.error().empty());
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

}  // namespace
}  // namespace vantor::kestrix_profile
