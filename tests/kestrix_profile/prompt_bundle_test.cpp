/*
 * Checks what loading the profile bundle returns for a workspace that is new, customised, damaged
 * or blocked. The fixture gives each test a fresh temporary home; a test places files under the
 * profile folder and loads the bundle through the same state object. Tests that edit a profile
 * file call ensure_kestrix_profile_files first, because the fixture's write creates no folders and
 * an ofstream cannot open a file in a missing one.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"
#include "kestrix_profile/prompt_bundle.h"
#include "kestrix_profile/profile_space_fixture.h"

namespace vantor::kestrix_profile {
namespace {

class KestrixPromptBundle : public testing_space::ProfileSpaceTest {};

TEST_F(KestrixPromptBundle, AFreshProfileIsCreatedAndReadWhole) {
  auto bundle = load_kestrix_profile_prompt_bundle(*state);
  ASSERT_TRUE(bundle) << bundle.error();
  // canonical needs an existing path and resolves symlinks, so this also shows that the folder was
  // made.
  EXPECT_EQ(std::filesystem::canonical(bundle->root_dir), std::filesystem::canonical(folder()));
  EXPECT_EQ(bundle->soul_md, default_soul_profile_doc());
  EXPECT_EQ(bundle->user_md, default_user_profile_doc());
  EXPECT_EQ(bundle->creator_profile_md, default_creator_profile_doc());
  EXPECT_EQ(bundle->bootstrap_md, build_default_bootstrap_profile_doc());
  EXPECT_EQ(bundle->onboarding_state["flowMode"], "style-definition-chat");
  // The default Agent.md already asks for the confirmation flag, so it is kept as it is.
  EXPECT_EQ(bundle->agent_md, default_agent_profile_doc());
}

TEST_F(KestrixPromptBundle, AgentInstructionsAlwaysCarryTheTeamRulesOnce) {
  ASSERT_TRUE(ensure_kestrix_profile_files(*state));
  EXPECT_EQ(kestrix_team_rules_text().size(), 724u);
  struct Case {
    std::string stored;
    std::string expected;
  };
  const std::string rules = kestrix_team_rules_text();
  // Blank text is replaced by the rules. Other text loses its trailing newlines and gets one blank
  // line before them: "abc\n\n\n" becomes "abc\n\n" plus the rules. Text that already holds the
  // flag or the heading comes back untouched, and the flag is case-sensitive, so the lower-case
  // row still gets the rules.
  for (const auto& [stored, expected] : {
           Case{" \n\t ", rules},
           Case{"abc\n\n\n", "abc\n\n" + rules},
           Case{"mine userConfirmedTeamPlan ok\n", "mine userConfirmedTeamPlan ok\n"},
           Case{"## Team 创建硬规则\n", "## Team 创建硬规则\n"},
           Case{"userconfirmedteamplan", "userconfirmedteamplan\n\n" + rules},
       }) {
    write("Agent.md", stored);
    auto bundle = load_kestrix_profile_prompt_bundle(*state);
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_EQ(bundle->agent_md, expected) << stored;
    EXPECT_EQ(read("Agent.md"), stored) << "the file itself never changes";
  }
}

TEST_F(KestrixPromptBundle, OnboardingStateIsTheFileValueOrTheDefault) {
  ASSERT_TRUE(ensure_kestrix_profile_files(*state));
  // An array is valid JSON, so it is handed over even though the default is an object.
  write("onboarding-state.json", "[]");
  auto bundle = load_kestrix_profile_prompt_bundle(*state);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->onboarding_state, Json::array());

  write("onboarding-state.json", "{not json");
  bundle = load_kestrix_profile_prompt_bundle(*state);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->onboarding_state["version"], 2);
  EXPECT_EQ(bundle->onboarding_state["stepIndex"], 0);
}

TEST_F(KestrixPromptBundle, AProfileFolderThatCannotBeMadeIsAnError) {
  std::filesystem::create_directories(home.home() / "ws");
  // A regular file now holds the name that the folder needs, so nothing can be created below it.
  std::ofstream(home.home() / "ws" / "kestrix") << "a file where the folder should be";
  EXPECT_FALSE(load_kestrix_profile_prompt_bundle(*state));
}

}  // namespace
}  // namespace vantor::kestrix_profile
