/*
 * Checks how a member's agent card is put together from a role's default profile, the role's
 * texts, caller overrides and a card stored in the member's metadata. Later layers replace earlier
 * ones key by key, while the member's identity is written over whatever was stored. The last test
 * reads the card through a member record, where a stored card is returned as it is and a new one
 * is built if there is none.
 */
#include "runtime/collab_runtime/role_profiles.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/orchestration_runtime.h"

namespace vantor::runtime::collab_runtime {
namespace {

using runtime::orchestration_runtime::runtime_subagent_role_spec;

// Puts overrides and metadata ahead of the two lists, the reverse of build_member_agent_card, so
// that most calls can leave the lists out.
Json roles_test_card(std::string_view role_id, const MemberCardOverrides& overrides = {},
                     const std::optional<Json>& metadata = std::nullopt,
                     const std::vector<std::string>& capabilities = {},
                     const std::vector<std::string>& allowed_tools = {}) {
  return build_member_agent_card("m1", "Ann", role_id, capabilities, allowed_tools, overrides, metadata);
}

TEST(CollabRoleCard, ReviewerDefaultsHoldTheProfileAndTheRoleTexts) {
  const Json card = roles_test_card("reviewer");
  // The texts are looked up rather than spelled out, so rewording a role does not break the test;
  // the profile values below are fixed literally.
  const auto role = runtime_subagent_role_spec("reviewer");
  const Json expected{
      {"version", 1},
      {"memberId", "m1"},
      {"displayName", "Ann"},
      {"role", "reviewer"},
      {"oneLine", role.purpose},
      {"persona", role.system_prompt},
      {"decisionBoundary", role.handoff_contract},
      {"outputSchema", role.output_schema},
      {"specialties", {"quality_review", "verification", "risk_detection"}},
      {"goodAt", {"验收结果", "发现缺口", "阻止伪成功", "生成修复建议"}},
      {"notGoodAt", Json::array()},
      {"preferredTasks", {"review", "verification", "acceptance_check"}},
      {"avoidTasks", {"primary_authoring", "self_review"}},
      {"toolPolicy",
       {{"allowedFamilies", {"resource", "team.task", "knowledge.search"}},
        {"allowedTools", Json::array()},
        {"requiresConfirmation", Json::array()}}},
      {"capacity", {{"maxExecutorThreads", 5}, {"defaultExecutorThreads", 1}}}};
  EXPECT_EQ(card, expected);
  // Written with its keys (and those of its objects) in ascending order.
  const std::string text = card.dump();
  // The first occurrence of each key in the text is compared, which shows the order in which the
  // keys are written.
  EXPECT_LT(text.find("\"avoidTasks\""), text.find("\"capacity\""));
  EXPECT_LT(text.find("\"allowedFamilies\""), text.find("\"requiresConfirmation\""));
  EXPECT_LT(text.find("\"toolPolicy\""), text.find("\"version\""));
}

TEST(CollabRoleCard, RoleKeyPicksTheRowAndTheExactIdPicksTheTexts) {
  // Ids without texts of their own get those of "ops-coordinator".
  const auto fallback = runtime_subagent_role_spec("ops-coordinator");
  // The profile row is found by the trimmed, lower-case id, but the texts need the exact one. This
  // id therefore gets the video row with the fallback texts, and the card keeps the role as it was
  // typed.
  const Json shouted = roles_test_card(" VIDEO-DIRECTOR ");
  EXPECT_EQ(shouted["preferredTasks"], Json({"video_generation", "timeline_planning"}));
  EXPECT_EQ(shouted["oneLine"], fallback.purpose);
  EXPECT_EQ(shouted["role"], " VIDEO-DIRECTOR ");
  EXPECT_EQ(role_profile_defaults(" VIDEO-DIRECTOR ")["role"], "video-director");

  const Json planner = roles_test_card("planner");
  EXPECT_EQ(planner["oneLine"], runtime_subagent_role_spec("planner").purpose);
  EXPECT_EQ(roles_test_card("Planner")["specialties"], planner["specialties"]);
  EXPECT_EQ(roles_test_card("Planner")["persona"], fallback.system_prompt);

  // Ids without a row of their own, the empty one included, share the same default row.
  for (std::string_view role_id : {"lead", "", "ops-coordinator", "research_agent"}) {
    const Json card = roles_test_card(role_id);
    EXPECT_EQ(card["/toolPolicy/allowedFamilies"_json_pointer], Json({"workflow", "resource", "runtime"})) << role_id;
    EXPECT_EQ(card["avoidTasks"], Json({"brand_copy", "visual_concept"})) << role_id;
  }
}

TEST(CollabRoleCard, OverridesReplaceOnlyWhatTheyGive) {
  MemberCardOverrides overrides;
  // A null override counts as not given, so the role's purpose stays. The number below is a value
  // and is kept, although it is not text.
  overrides.one_line = Json(nullptr);
  overrides.persona = Json(42);
  // Lists are taken over as given, repeats included.
  overrides.preferred_tasks = {"review", "review"};
  const Json card = roles_test_card("reviewer", overrides);
  EXPECT_EQ(card["goodAt"], roles_test_card("reviewer")["goodAt"]);
  EXPECT_EQ(card["preferredTasks"], Json({"review", "review"}));
  EXPECT_EQ(card["notGoodAt"], Json::array());
  EXPECT_EQ(card["oneLine"], runtime_subagent_role_spec("reviewer").purpose);
  EXPECT_EQ(card["persona"], 42);
  EXPECT_EQ(card["capacity"]["maxExecutorThreads"], 5);
  EXPECT_FALSE(card.contains("capabilities"));
}

TEST(CollabRoleCard, ExistingCardWinsKeyByKeyUnderTheIdentityAndLists) {
  // The stored capacity replaces the default object whole, so defaultExecutorThreads is gone from
  // the result. The stored role and memberId lose to the current ones, and the unknown "extra" key
  // is carried along.
  const Json metadata{{"agentCard",
                       {{"capacity", {{"maxExecutorThreads", 2}}},
                        {"role", "old"},
                        {"memberId", "old"},
                        {"extra", true},
                        {"capabilities", {"kept"}},
                        {"goodAt", {"stored"}}}}};
  const Json card = roles_test_card("planner", MemberCardOverrides{.good_at = {"asked"}}, metadata);
  EXPECT_EQ(card["capacity"], Json({{"maxExecutorThreads", 2}}));
  EXPECT_EQ(card["role"], "planner");
  EXPECT_EQ(card["memberId"], "m1");
  EXPECT_EQ(card["extra"], true);
  EXPECT_EQ(card["capabilities"], Json({"kept"}));
  EXPECT_EQ(card["goodAt"], Json({"asked"}));
  // Stored capabilities hold just while the caller passes none; a list that is not empty replaces
  // them.
  EXPECT_EQ(roles_test_card("planner", {}, metadata, {"fresh"})["capabilities"], Json({"fresh"}));

  // A card of another shape is ignored; a tool policy of another shape is kept as it is.
  EXPECT_EQ(roles_test_card("planner", {}, Json{{"agentCard", "x"}}), roles_test_card("planner"));
  // Allowed tools can be put into a policy that is an object. With a string or null stored there,
  // "shell" has no place to go and is dropped.
  const Json odd = roles_test_card("planner", {}, Json{{"agentCard", {{"toolPolicy", "none"}}}}, {},
                                   {"shell"});
  EXPECT_EQ(odd["toolPolicy"], "none");
  EXPECT_EQ(roles_test_card("planner", {}, Json{{"agentCard", {{"toolPolicy", nullptr}}}}, {},
                            {"shell"})["toolPolicy"],
            nullptr);
  EXPECT_EQ(roles_test_card("planner", {}, std::nullopt, {}, {"shell"})["/toolPolicy/allowedTools"_json_pointer],
            Json({"shell"}));
}

TEST(CollabRoleCard, StoredCardIsReadUnchangedElseBuilt) {
  runtime_records::CollabMemberRecord member;
  member.id = "m9";
  member.display_name = "Bo";
  member.role_id = "researcher";
  member.capabilities = {"search"};
  member.allowed_tools = {"web"};
  const Json built = agent_card_for_member(member);
  EXPECT_EQ(built["memberId"], "m9");
  EXPECT_EQ(built["capabilities"], Json({"search"}));
  EXPECT_EQ(built["/toolPolicy/allowedTools"_json_pointer], Json({"web"}));
  EXPECT_EQ(built["specialties"][0], "research");

  // The stored card comes back without defaults or identity filled in, even though it has no
  // memberId.
  member.metadata = Json{{"agentCard", {{"displayName", "stale"}}}};
  EXPECT_EQ(agent_card_for_member(member), Json({{"displayName", "stale"}}));
  // A null card counts as no card, so the result equals the one built before.
  member.metadata = Json{{"agentCard", nullptr}};
  EXPECT_EQ(agent_card_for_member(member), built);
}

}  // namespace
}  // namespace vantor::runtime::collab_runtime
