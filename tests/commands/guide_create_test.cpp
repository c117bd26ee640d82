/*
 * Checks in process how a guided plan becomes a team: which plans are refused, what an accepted
 * one leaves in the store, and which events it sends. Each test builds its own GuideWorld, sends a
 * payload through the channel handler, then compares the answer, a copy of the store and the
 * recorded events. These three must agree, since the ids in the answer and in the events are those
 * of the stored records. A refused or failed plan must leave both the store and the event list as
 * they were.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/runtime_collab/runtime_collab.h"
#include "persistence/store_access.h"
#include "runtime/collab_runtime/sessions.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::runtime_collab {
namespace guide_create_test {

// Compared as a whole with the refusal's message, so a change of wording in the handler has to be
// made here too.
constexpr std::string_view kConfirmationRequired =
    "TEAM_PLAN_CONFIRMATION_REQUIRED: 创建 team 前必须先向用户列出团队成员和分工，并等待用户明确确认。"
    "确认后再调用本动作，并传入 userConfirmedTeamPlan=true。";

// Members are built in the order they are declared: state takes its path from home, so home has to
// stand above it.
struct GuideWorld {
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};

  // Enters by the area's channel handler as a front-end call and hands back the Result unopened,
  // so a test can look at either the answer or the error.
  Result<Json> create(const Json& payload) {
    return handle_channel(events, ChannelCall("team-runtime:guide-create", payload, ChannelCaller::front_end), state);
  }
  // A copy of the store as it is now. Later calls do not show in it, and a test that keeps
  // references to its records must first hold the copy in a local variable.
  store::AppStore store() const {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store; });
  }
  // {eventType, payload} of every runtime event sent so far.
  std::vector<std::pair<std::string, Json>> changes() const {
    std::vector<std::pair<std::string, Json>> sent;
    for (const Json& envelope : events.payloads_of("runtime:event")) {
      // The envelope names no chat session; the team's id travels inside the payload as
      // collabSessionId.
      EXPECT_EQ(envelope["sessionId"], nullptr);
      sent.emplace_back(envelope["eventType"], envelope["payload"]);
    }
    return sent;
  }
};

// Works on its own copy of the payload and sets the flag at the top level, one of the two places
// where it is accepted.
Json confirmed(Json payload) {
  payload["userConfirmedTeamPlan"] = true;
  return payload;
}

TEST(GuidedTeamCreation, OnlyAConfirmedPlanBuildsATeam) {
  GuideWorld world;
  // Only the boolean true confirms. A missing flag, false, the text "true" and the number 1 are
  // refused alike, and the text is no better inside metadata.
  for (const Json& payload : {Json{{"summary", "s"}}, Json{{"summary", "s"}, {"userConfirmedTeamPlan", false}},
                              Json{{"summary", "s"}, {"userConfirmedTeamPlan", "true"}},
                              Json{{"summary", "s"}, {"userConfirmedTeamPlan", 1}},
                              Json{{"metadata", {{"userConfirmedTeamPlan", "true"}}}}}) {
    auto refused = world.create(payload);
    ASSERT_FALSE(refused) << payload.dump();
    EXPECT_EQ(refused.error().message(), kConfirmationRequired);
  }
  // Checked once after the five refusals: a single record or event from any of them would show
  // here.
  EXPECT_TRUE(world.store().collab_sessions.empty());
  EXPECT_TRUE(world.events.events().empty());

  // The same flag inside metadata does count when it is a real true.
  auto accepted = world.create(Json{{"summary", "s"}, {"metadata", {{"userConfirmedTeamPlan", true}}}});
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(world.store().collab_sessions.size(), 1u);
}

TEST(GuidedTeamCreation, ASummaryAloneMakesASessionWithItsCoordinator) {
  GuideWorld world;
  // 54 characters: two blanks, fifty x, two blanks. Trimming leaves 50 for the objective, and the
  // title is cut to 48.
  const std::string summary = "  " + std::string(50, 'x') + "  ";
  // The objective and goal are there to lose: the session's objective must come from the summary.
  auto answer = world.create(confirmed(Json{{"summary", summary}, {"objective", "o"}, {"goal", "g"}}));
  ASSERT_TRUE(answer) << answer.error();
  const store::AppStore store = world.store();
  ASSERT_EQ(store.collab_sessions.size(), 1u);
  const auto& session = store.collab_sessions[0];
  EXPECT_EQ(session.objective, std::string(50, 'x'));
  EXPECT_EQ(session.title, std::string(48, 'x'));
  EXPECT_EQ(session.runtime_mode, "team");
  EXPECT_EQ(session.source, "team-guide");
  // Compared as a whole object, so a key added to the session's metadata fails here until it is
  // listed. The plan did not mention autoOpen, which shows that it defaults to true.
  EXPECT_EQ(session.metadata, (Json{{"autoOpen", true},
                                    {"source", "team_guide"},
                                    {"surface", "team"},
                                    {"userConfirmedTeamPlan", true}}));
  // The plan names no members, yet one is stored: the coordinator, whom the session points to. The
  // answer's memberCount stays 0 because it counts planned members only.
  ASSERT_EQ(store.collab_members.size(), 1u);
  EXPECT_EQ(session.coordinator_member_id, store.collab_members[0].id);
  EXPECT_EQ(*answer, (Json{{"memberCount", 0},
                           {"name", session.title},
                           {"nextStep", "Team room opened automatically. End your turn now."},
                           {"route", {{"kestrixAction", "open-team"}, {"teamSessionId", session.id}, {"view", "kestrix"}}},
                           {"sessionId", session.id},
                           {"taskCount", 0},
                           {"unassignedTaskCount", 0}}));
  const auto changes = world.changes();
  // The member's event comes before the session's, and the session is sent with its coordinator
  // already filled in, so whoever reads the events in order knows the member before meeting its
  // id.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].first, "runtime:collab-member-changed");
  EXPECT_EQ(changes[0].second,
            (Json{{"collabSessionId", session.id}, {"member", write_record_value(store.collab_members[0])}}));
  EXPECT_EQ(changes[1].first, "runtime:collab-session-changed");
  EXPECT_EQ(changes[1].second["collabSessionId"], session.id);
  EXPECT_EQ(changes[1].second["session"]["coordinatorMemberId"], store.collab_members[0].id);
}

TEST(GuidedTeamCreation, MembersAndTasksFollowThePlan) {
  GuideWorld world;
  // One plan with many cases: a member without a name, a role held twice, metadata that tries to
  // override fixed keys, and tasks that find their member by role, by name or not at all.
  const Json payload = confirmed(Json{
      {"name", " Launch crew "},
      {"autoOpen", false},
      {"ownerSessionId", "chat-1"},
      {"metadata", {{"surface", "other"}, {"source", "elsewhere"}, {"keep", 1}}},
      {"members", Json::array({
                      Json{{"displayName", "Ann"}, {"roleId", "writer"}, {"responsibility", "drafts"},
                           {"capabilities", Json::array({"write"})}},
                      Json{{"roleId", "ghost"}},
                      Json{{"name", "Bob"}, {"metadata", {{"source", "x"}, {"tone", "dry"}}}},
                      Json{{"displayName", "Cid"}, {"roleId", "writer"}},
                  })},
      {"tasks", Json::array({
                    Json{{"title", "Draft"}, {"memberRoleId", "writer"}, {"priority", 3}},
                    Json{{"description", "check facts"}, {"memberName", "Ann"}},
                    Json{{"roleId", "member-3"}, {"metadata", {{"source", "y"}}}},
                    Json{{"title", "Loose"}, {"memberRoleId", "editor"}},
                    Json{{"objective", "ship"}, {"memberName", "ann"}},
                })},
  });
  auto answer = world.create(payload);
  ASSERT_TRUE(answer) << answer.error();
  // Four member entries less the nameless "ghost" make 3. All five tasks are created; two stay
  // unassigned: "Loose", whose role "editor" nobody has, and "ship", whose "ann" is not "Ann".
  EXPECT_EQ((*answer)["memberCount"], 3);
  EXPECT_EQ((*answer)["taskCount"], 5);
  EXPECT_EQ((*answer)["unassignedTaskCount"], 2);
  EXPECT_EQ((*answer)["name"], "Launch crew");

  const store::AppStore store = world.store();
  const auto& session = store.collab_sessions.at(0);
  EXPECT_EQ(session.owner_session_id, "chat-1");
  // The plan's own source and surface are overwritten, while an unknown key such as "keep"
  // survives.
  EXPECT_EQ(session.metadata, (Json{{"autoOpen", false},
                                    {"keep", 1},
                                    {"source", "team_guide"},
                                    {"surface", "team"},
                                    {"userConfirmedTeamPlan", true}}));
  ASSERT_EQ(store.collab_members.size(), 4u);
  // Index 0 is the coordinator, so the planned members start at 1.
  const auto& ann = store.collab_members[1];
  const auto& bob = store.collab_members[2];
  const auto& cid = store.collab_members[3];
  EXPECT_EQ(ann.display_name, "Ann");
  EXPECT_EQ(ann.capabilities, std::vector<std::string>{"write"});
  // The responsibility has no field of its own to check here; it is kept in the member's metadata.
  EXPECT_EQ((*ann.metadata)["responsibility"], "drafts");
  EXPECT_EQ((*ann.metadata)["source"], "team_guide");
  EXPECT_EQ(ann.source_kind, "team_guide");
  EXPECT_EQ(ann.status, "idle");
  // The skipped plan still counts: Bob is the third element.
  EXPECT_EQ(bob.role_id, "member-3");
  // Same rule as for the session: the member's own "tone" stays, its source "x" is replaced.
  EXPECT_EQ((*bob.metadata)["tone"], "dry");
  EXPECT_EQ((*bob.metadata)["source"], "team_guide");

  ASSERT_EQ(store.collab_tasks.size(), 5u);
  const auto& tasks = store.collab_tasks;
  EXPECT_EQ(tasks[0].member_id, cid.id);  // the later "writer" wins
  EXPECT_EQ(tasks[0].priority, 3);
  // The objective falls back step by step: "Draft" comes from the title, "check facts" from the
  // description, and a task with neither gets the fixed text checked below.
  EXPECT_EQ(tasks[0].objective, "Draft");
  EXPECT_EQ(tasks[1].member_id, ann.id);
  EXPECT_EQ(tasks[1].objective, "check facts");
  EXPECT_EQ(tasks[1].description, "check facts");
  // This task gives roleId instead of memberRoleId, and "member-3" is the role made up for Bob
  // from his position, so generated roles can be matched as well.
  EXPECT_EQ(tasks[2].member_id, bob.id);
  EXPECT_EQ(tasks[2].objective, "执行协作任务");
  EXPECT_EQ((*tasks[2].metadata)["source"], "team_guide");
  // A role or name that matches nobody leaves the task without a member. An unknown memberId is
  // different: it fails the whole creation.
  EXPECT_EQ(tasks[3].member_id, std::nullopt);
  EXPECT_EQ(tasks[4].member_id, std::nullopt);  // names match with their letter case

  std::vector<std::string> order;
  for (const auto& [type, change] : world.changes()) order.push_back(type);
  // Ten events: four members with the coordinator, five tasks, then the session once at the end.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "runtime:collab-member-changed", "runtime:collab-member-changed", "runtime:collab-member-changed",
                       "runtime:collab-member-changed", "runtime:collab-task-changed", "runtime:collab-task-changed",
                       "runtime:collab-task-changed", "runtime:collab-task-changed", "runtime:collab-task-changed",
                       "runtime:collab-session-changed"}));
  // Indexes 0 to 3 are members and 4 is the first task, so 5 is the second task, tasks[1].
  EXPECT_EQ(world.changes()[5].second, (Json{{"collabSessionId", session.id}, {"task", write_record_value(tasks[1])}}));
}

TEST(GuidedTeamCreation, AFailingTaskLeavesNothingOfTheTeamAndSendsNoEvents) {
  GuideWorld world;
  // A session made directly in the store, beside the channel. It shows that undoing a failed team
  // removes that team's records and not its neighbours.
  auto other = persistence::with_store_mut(world.state, [](store::AppStore& store) {
    return runtime::collab_runtime::create_collab_session(store, {.objective = "other"}).id;
  });
  ASSERT_TRUE(other);
  // From here on the recorder holds only what the failing creation sends.
  world.events.clear();
  // The bad task stands in the middle: the session, Ann and "first" are sound, and only the
  // unknown memberId of "second" makes the plan fail.
  auto answer = world.create(confirmed(Json{
      {"summary", "team"},
      {"members", Json::array({Json{{"name", "Ann"}}})},
      {"tasks", Json::array({Json{{"title", "first"}}, Json{{"title", "second"}, {"memberId", "collab-member-x"}},
                             Json{{"title", "third"}}})},
  }));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "协作成员不存在或不属于该会话");
  EXPECT_TRUE(world.events.events().empty());
  // Nothing of the failed team stays; the other session is untouched.
  const store::AppStore store = world.store();
  ASSERT_EQ(store.collab_sessions.size(), 1u);
  EXPECT_EQ(store.collab_sessions[0].id, *other);
  EXPECT_TRUE(store.collab_members.empty());
  EXPECT_TRUE(store.collab_tasks.empty());
}

}  // namespace guide_create_test
}  // namespace vantor::commands::runtime_collab
