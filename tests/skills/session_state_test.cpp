#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "skills/session_state.h"

namespace vantor::skills::session_state {
namespace {

std::vector<std::string> state_names(const std::vector<SessionSkillRecord>& records) {
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.skill_name);
  return names;
}

TEST(SessionSkillState, LegacyKeysAreTrimmedDedupedAndSorted) {
  const Json metadata = {{"activeSkills", Json::array({"Writer", "  writer ", ""})},
                         {"skills", "WRITER"},
                         {"memberSkillRef", " analyst "}};
  EXPECT_EQ(requested_session_skill_names(&metadata), (std::vector<std::string>{"analyst", "Writer"}));
  const SessionSkillState state = session_skill_state_from_metadata(&metadata);
  ASSERT_EQ(state.requested.size(), 2u);
  EXPECT_EQ(state.requested[0], (SessionSkillRecord{"analyst", std::nullopt, "session", "legacy-active-skills"}));
  EXPECT_EQ(state.active, state.requested);
  EXPECT_TRUE(state.updated_at.empty());
  EXPECT_EQ(dedupe_skill_names({"b", "A", "a", " B"}), (std::vector<std::string>{" B", "A", "b"}));
}

TEST(SessionSkillState, StoredStateIsUsedOnlyWhenReadableAndNotEmpty) {
  const Json record = {{"skillName", "stored"}, {"source", "taskHints"}, {"requestedScope", "session"}, {"reason", "r"}};
  struct Case {
    const char* label;
    Json state;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"readable", {{"requested", {record}}, {"updatedAt", "5"}}, {"stored"}},
      {"array form", Json::array({Json::array({Json::array({"stored", nullptr})})}), {"stored"}},
      {"all lists empty", {{"requested", Json::array()}, {"updatedAt", "5"}}, {"legacy"}},
      {"null updatedAt", {{"requested", {record}}, {"updatedAt", nullptr}}, {"legacy"}},
      {"unknown source", {{"requested", {{{"skillName", "x"}, {"source", "manual"}}}}}, {"legacy"}},
      {"surplus array values", Json::array({Json::array(), Json::array(), Json::array(), "", 1}), {"legacy"}},
  };
  for (const auto& c : cases) {
    const Json metadata = {{"sessionSkillState", c.state}, {"activeSkills", {"legacy"}}};
    EXPECT_EQ(requested_session_skill_names(&metadata), c.names) << c.label;
  }
  const Json empty_state = {{"sessionSkillState", {{"requested", Json::array()}, {"updatedAt", "5"}}}};
  EXPECT_EQ(session_skill_state_from_metadata(&empty_state).updated_at, "");
}

TEST(SessionSkillState, MergeAddsOncePerNameAndKeepsExistingRecords) {
  const Json merged = merge_requested_skills_into_metadata(nullptr, {"Writer", "writer", "  "},
                                                           SkillActivationSource::explicit_, "skills.invoke");
  EXPECT_EQ(merged["activeSkills"], Json::array({"Writer"}));
  const Json& stored = merged["sessionSkillState"];
  EXPECT_EQ(stored["requested"][0],
            (Json{{"skillName", "Writer"}, {"source", "explicit"}, {"requestedScope", "session"}, {"reason", "skills.invoke"}}));
  EXPECT_FALSE(stored["updatedAt"].get<std::string>().empty());

  // A case variant from another source keeps the first record; a name missing from
  // `active` is added there without a second requested record.
  Json metadata = merged;
  metadata["sessionSkillState"]["active"] = Json::array();
  metadata["sessionSkillState"]["requested"].push_back(
      Json{{"skillName", "alpha"}, {"source", nullptr}, {"requestedScope", nullptr}, {"reason", nullptr}});
  metadata["keep"] = 1;
  const Json again =
      merge_requested_skills_into_metadata(&metadata, {"WRITER"}, SkillActivationSource::task_hints, "chat.task_hints");
  const SessionSkillState state = session_skill_state_from_metadata(&again);
  EXPECT_EQ(state_names(state.requested), (std::vector<std::string>{"alpha", "Writer"}));
  EXPECT_EQ(state_names(state.active), (std::vector<std::string>{"WRITER"}));
  EXPECT_EQ(state.requested[1].source, SkillActivationSource::explicit_);
  EXPECT_EQ(again["keep"], 1);

  const Json from_string = merge_requested_skills_into_metadata_by_source_name(Json("text"), {"a"}, "contextDefault",
                                                                               "wander-brainstorm-default");
  EXPECT_EQ(from_string["sessionSkillState"]["active"][0]["source"], "contextDefault");
  EXPECT_EQ(from_string.size(), 2u);
}

TEST(SessionSkillState, SessionMergeStampsAndReturnsActiveNames) {
  store::ChatSessionRecord session;
  session.updated_at = "0";
  EXPECT_TRUE(merge_requested_skills_into_session(session, {" "}, SkillActivationSource::explicit_, "r").empty());
  ASSERT_TRUE(session.metadata);
  EXPECT_EQ((*session.metadata)["activeSkills"], Json::array());
  EXPECT_TRUE((*session.metadata)["sessionSkillState"].is_object());
  EXPECT_NE(session.updated_at, "0");
  EXPECT_EQ(merge_requested_skills_into_session_by_source_name(session, {"b", "A"}, "taskHints", "chat.task_hints"),
            (std::vector<std::string>{"A", "b"}));
}

}  // namespace
}  // namespace vantor::skills::session_state
