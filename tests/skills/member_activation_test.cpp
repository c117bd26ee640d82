#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "skills/member_activation.h"

namespace vantor::skills {
namespace {

store::AppStore store_with_session(std::optional<Json> metadata) {
  store::AppStore store;
  store::ChatSessionRecord session;
  session.id = "s1";
  session.metadata = std::move(metadata);
  store.chat_sessions.push_back(session);
  store::AdvisorRecord bare;
  bare.id = "adv-bare";
  store.advisors.push_back(bare);
  store::AdvisorRecord published;
  published.id = "adv-pub";
  published.member_skill_ref = "member-pub";
  published.member_skill_version = "v2";
  published.member_skill_status = "ready";
  store.advisors.push_back(published);
  return store;
}

TEST(MemberSkillActivationPayload, TellsWhetherTheMemberSkillIsActive) {
  struct Case {
    std::string label;
    std::optional<Json> metadata;
    std::optional<Json> payload;
  };
  auto payload = [](Json advisor, Json ref, Json version, Json status, Json names, Json reason) {
    return Json{{"sessionId", "s1"},          {"advisorId", advisor}, {"memberSkillRef", ref},
                {"memberSkillVersion", version}, {"memberSkillStatus", status}, {"activeSkillNames", names},
                {"fallbackReason", reason}};
  };
  const std::vector<Case> cases = {
      {"no metadata", std::nullopt, std::nullopt},
      {"null metadata", Json(nullptr), std::nullopt},
      {"neither advisor nor reference", Json{{"activeSkills", Json::array({"x"})}}, std::nullopt},
      {"reference active ignoring case",
       Json{{"memberSkillRef", " member-a "},
            {"sessionSkillState", {{"active", Json::array({Json{{"skillName", "Member-A"}}})}}}},
       payload(nullptr, "member-a", nullptr, nullptr, Json::array({"Member-A"}), nullptr)},
      {"reference without active skills",
       Json{{"memberSkillRef", "member-a"}},
       payload(nullptr, "member-a", nullptr, nullptr, Json::array({"member-a"}), nullptr)},
      {"stored state without the reference",
       Json{{"memberSkillRef", "member-a"},
            {"sessionSkillState", {{"requested", Json::array({Json{{"skillName", "writer"}}})}, {"active", Json::array()}}}},
       payload(nullptr, "member-a", nullptr, nullptr, Json::array(), "member_skill_not_active")},
      {"advisor without member skill", Json{{"advisorId", "adv-bare"}},
       payload("adv-bare", nullptr, nullptr, nullptr, Json::array(), "member_skill_ref_missing")},
      {"advisor's own reference and record",
       Json{{"advisorId", "adv-pub"}, {"skillNames", Json::array({"zeta", "Alpha", "alpha"})}},
       payload("adv-pub", "member-pub", "v2", "ready", Json::array({"Alpha", "zeta"}), "member_skill_not_active")},
      {"unknown advisor", Json{{"advisorId", "adv-x"}},
       payload("adv-x", nullptr, nullptr, nullptr, Json::array(), "member_skill_ref_missing")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(member_skill_activation_checkpoint_payload(store_with_session(c.metadata), "s1"), c.payload) << c.label;
  }
  EXPECT_EQ(member_skill_activation_checkpoint_payload(store_with_session(Json{{"advisorId", "adv-pub"}}), "s2"),
            std::nullopt);
}

}  // namespace
}  // namespace vantor::skills
