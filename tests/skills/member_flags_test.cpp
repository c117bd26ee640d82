#include "skills/member_flags.h"

#include <gtest/gtest.h>

#include "skills/runtime.h"

namespace vantor::skills {
namespace {

TEST(MemberFeatureFlags, SettingsNamesGroupsAndDefaults) {
  struct Case {
    Json settings;
    bool expected;
  };
  const Case cases[] = {
      {Json(), true},
      {Json{{"memberRuntimeOverlay", false}}, false},
      {Json{{"member_runtime_overlay", false}}, false},
      {Json{{"member_runtime_overlay_enabled", false}}, false},
      {Json{{"memberRuntimeOverlay", "false"}}, true},
      {Json{{"memberRuntimeOverlay", "no"}, {"member_runtime_overlay", false}}, false},
      {Json{{"featureFlags", {{"memberRuntimeOverlay", false}}}}, false},
      {Json{{"features", {{"member_runtime_overlay_enabled", false}}}}, false},
      {Json{{"memberSkillFlags", {{"x", 1}}}, {"features", {{"memberRuntimeOverlay", false}}}}, false},
      {Json{{"memberRuntimeOverlay", true}, {"featureFlags", {{"memberRuntimeOverlay", false}}}}, true},
      {Json{{"memberToolPolicy", false}}, true},
  };
  for (const Case& c : cases) {
    store::AppStore store;
    store.settings = c.settings;
    EXPECT_EQ(member_feature_flag_enabled_for_store(store, "memberRuntimeOverlay", true), c.expected)
        << c.settings.dump();
  }
  store::AppStore store;
  store.settings = Json{{"customFlag", true}};
  EXPECT_TRUE(member_feature_flag_enabled_for_store(store, "customFlag", false));
  EXPECT_FALSE(member_feature_flag_enabled_for_store(store, "memberSkillAutoRefresh", false));
}

TEST(MemberFeatureFlags, DetachRemovesOnlyTheMemberSkillKeys) {
  Json metadata = {{"memberSkillRef", "a"}, {"memberSkillName", "b"}, {"activeSkills", {"x"}},
                   {"skillNames", {}}, {"skills", 1}, {"sessionSkillState", {}}, {"taskIntent", "tts"}};
  detach_member_skill_metadata(metadata);
  EXPECT_EQ(metadata, (Json{{"taskIntent", "tts"}}));
  Json text = "x";
  detach_member_skill_metadata(text);
  EXPECT_EQ(text, Json("x"));
}

TEST(SkillRuntimeState, WithoutActivationEveryToolStaysAllowed) {
  std::vector<vantor::runtime_records::SkillRecord> skills(1);
  skills[0].name = "writer";
  const auto state = skills::runtime::build_skill_runtime_state(skills, "team", nullptr, {"shell", "resource"});
  EXPECT_TRUE(state.active_skills.empty());
  EXPECT_EQ(state.allowed_tools, std::vector<std::string>({"shell", "resource"}));
  ASSERT_EQ(state.catalog_skills.size(), 1u);
  EXPECT_EQ(state.catalog_skills[0].name, "writer");
}

TEST(MemberSkillMetadata, AttachTrimsAndRequestsTheReference) {
  Json metadata{{"advisorId", "a1"}};
  attach_member_skill_metadata(metadata, "  member-a ");
  EXPECT_EQ(metadata["memberSkillRef"], "member-a");
  EXPECT_EQ(metadata["advisorId"], "a1");
  ASSERT_EQ(metadata["sessionSkillState"]["requested"].size(), 1u);
  EXPECT_EQ(metadata["sessionSkillState"]["requested"][0]["skillName"], "member-a");
  EXPECT_EQ(metadata["sessionSkillState"]["requested"][0]["source"], "contextDefault");
  EXPECT_EQ(metadata["sessionSkillState"]["requested"][0]["reason"], "advisor-member-skill");

  const Json before = metadata;
  attach_member_skill_metadata(metadata, "   ");
  EXPECT_EQ(metadata, before);
  detach_member_skill_metadata(metadata);
  EXPECT_EQ(metadata, (Json{{"advisorId", "a1"}}));
}

}  // namespace
}  // namespace vantor::skills
