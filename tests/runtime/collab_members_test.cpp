/*
 * Runs adding, renaming, shutting down and listing of collab members against an in-memory app
 * store, and checks both the record that is returned and the one left in the store. A small team
 * struct supplies a store with one session and stamps that session's id into the payloads. Renames
 * and shutdowns pass through their request readers first, while adding takes the raw JSON. The
 * member's record, its agent card and its task plan hold the same ids and names in several places,
 * so many checks compare these copies with each other. Where ids or times matter, the clock is
 * pinned for the length of a scope.
 */
#include "runtime/collab_runtime/members.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "persistence/store_load.h"
#include "persistence/store_save.h"
#include "runtime/collab_runtime/role_profiles.h"
#include "runtime/collab_runtime/sessions.h"
#include "store/app_store.h"
#include "support/temp_home.h"

namespace vantor::runtime::collab_runtime {
namespace {

using runtime_records::CollabMemberRecord;

// The changes take their requests as the channels read them.
CollabMemberRenameRequest rename_request(const Json& payload) {
  // Reading has to succeed even for a payload without ids: the order test sends such payloads
  // through here and expects the refusal from the rename itself.
  return read_collab_member_rename_request(payload).value();
}
CollabMemberShutdownRequest shutdown_request(const Json& payload) {
  return read_collab_member_shutdown_request(payload).value();
}

// Each instance owns its own store, and its constructor creates one session there, so that session
// is at collab_sessions[0] and the member list starts empty.
struct MembersTestTeam {
  store::AppStore store;
  std::string session_id;
  MembersTestTeam() { session_id = create_collab_session(store, {}).id; }
  // The session id is written last and replaces any sessionId in extra. Tests that need a blank or
  // unknown session therefore build their JSON without this helper.
  Json payload(Json extra = Json::object()) const {
    extra["sessionId"] = session_id;
    return extra;
  }
};

TEST(CollabMemberAdd, SessionOnlyGivesTheDefaults) {
  MembersTestTeam team;
  auto member = add_collab_member(team.store, team.payload());
  ASSERT_TRUE(member) << member.error();
  EXPECT_TRUE(member->id.starts_with("collab-member-"));
  EXPECT_EQ(member->display_name, "协作成员");
  EXPECT_EQ(member->role_id, "executor");
  EXPECT_EQ(member->source_kind, "internal_runtime");
  EXPECT_EQ(member->backend, "vantor-runtime");
  EXPECT_EQ(member->adapter_kind, "internal");
  EXPECT_EQ(member->status, "idle");
  // The two default intervals are the same span in different units: 900000 ms is 900 s, or 15
  // minutes. They are separate fields, and a payload can set one without the other.
  EXPECT_EQ(member->progress_interval_ms, 900000);
  EXPECT_EQ(member->report_interval_seconds, 900);
  // The optionals are joined with ||, so a single one that holds a value fails the check.
  EXPECT_FALSE(member->last_seen_at || member->last_report_at || member->last_activity_at || member->last_error ||
               member->current_task_id || member->desired_model_config);
  ASSERT_TRUE(member->metadata);
  // Exactly two keys: with a bare payload nothing but the card and the plan may enter the
  // metadata.
  EXPECT_EQ(member->metadata->size(), 2u);
  EXPECT_EQ((*member->metadata)["agentCard"]["memberId"], member->id);
  // JSON equality covers the whole object, so a key added to the empty plan fails here just as a
  // missing one does.
  EXPECT_EQ((*member->metadata)["memberTaskPlan"],
            Json({{"version", 1},
                  {"memberId", member->id},
                  {"sessionId", team.session_id},
                  {"activeExecutors", Json::array()},
                  {"tasks", Json::array()},
                  {"speechQueue", Json::array()}}));
  // Adding a member also counts as a change of its session. All three times must come from one
  // reading of the clock, or they could differ by a millisecond.
  EXPECT_EQ(member->created_at, member->updated_at);
  EXPECT_EQ(team.store.collab_sessions[0].updated_at, member->created_at);
  ASSERT_EQ(team.store.collab_members.size(), 1u);
  EXPECT_EQ(team.store.collab_members[0], *member);
}

TEST(CollabMemberAdd, RefusesAMissingSessionAndStoresNothing) {
  MembersTestTeam team;
  // Two spaces count as no session id, which gives another message than an id that is present but
  // unknown.
  EXPECT_EQ(add_collab_member(team.store, Json{{"sessionId", "  "}}).error().message(), "缺少 sessionId");
  EXPECT_EQ(add_collab_member(team.store, Json{{"sessionId", "nope"}}).error().message(), "协作会话不存在");
  EXPECT_TRUE(team.store.collab_members.empty());
}

TEST(CollabMemberAdd, ReadsTheRequestAndRefusesValuesOfTheWrongKind) {
  MembersTestTeam team;
  // The request mixes padded texts, nulls, a zero interval and keys that have no field of their
  // own, so one call shows which values are taken, cleaned up or passed over.
  auto member = add_collab_member(
      team.store, team.payload({{"name", " Ann "},
                                {"adapterKind", "codex"},
                                {"capabilities", {" ", "  draw  "}},
                                {"allowedTools", {"shell"}},
                                {"desiredModelConfig", nullptr},
                                {"currentModelConfig", {{"model", "m"}}},
                                {"progressIntervalMs", 60000},
                                {"reportIntervalSeconds", 0},
                                {"rootPath", nullptr},
                                {"advisorId", 12},
                                {"oneLine", "draws"},
                                {"userConfirmedTeamPlan", true}}));
  ASSERT_TRUE(member) << member.error();
  EXPECT_EQ(member->display_name, "Ann");
  // No sourceKind was sent: the source kind follows the adapter kind instead of staying at
  // internal_runtime.
  EXPECT_EQ(member->source_kind, "codex");
  EXPECT_EQ(member->adapter_kind, "codex");
  // List texts are trimmed and blank ones dropped, so " " disappears and "  draw  " becomes
  // "draw".
  EXPECT_EQ(member->capabilities, (std::vector<std::string>{"draw"}));
  EXPECT_FALSE(member->desired_model_config);
  EXPECT_EQ(member->current_model_config, Json({{"model", "m"}}));
  EXPECT_EQ(member->progress_interval_ms, 60000);
  // A zero interval falls back to the default, while the 60000 ms given for progress is kept: 60 s
  // does not carry over into the report interval.
  EXPECT_EQ(member->report_interval_seconds, 900);
  const Json& metadata = *member->metadata;
  // advisorId reaches the metadata with its number kind unchanged. The null rootPath leaves no key
  // at all, and userConfirmedTeamPlan is not carried over even though it is true.
  EXPECT_EQ(metadata["advisorId"], 12);
  EXPECT_FALSE(metadata.contains("rootPath"));
  EXPECT_FALSE(metadata.contains("userConfirmedTeamPlan"));
  EXPECT_EQ(metadata["agentCard"]["oneLine"], "draws");
  EXPECT_EQ(metadata["agentCard"]["/toolPolicy/allowedTools"_json_pointer], Json({"shell"}));
  // Intervals must be positive: 0 and -5 are not refused but give the default of 900000.
  for (const Json& interval : {Json(0), Json(-5)}) {
    auto odd = add_collab_member(team.store, team.payload({{"progressIntervalMs", interval}}));
    ASSERT_TRUE(odd) << odd.error();
    EXPECT_EQ(odd->progress_interval_ms, 900000) << interval.dump();
  }

  // A value of another kind is no value: the member is added with the defaults, a list
  // keeping only its texts.
  for (const Json& extra : {Json{{"capabilities", {"draw", 3}}}, Json{{"desiredModelConfig", "gpt"}},
                            Json{{"metadata", "x"}}, Json{{"reportIntervalSeconds", 1500.5}},
                            Json{{"progressIntervalMs", "60000"}}, Json{{"goodAt", "drawing"}},
                            Json{{"displayName", 5}}}) {
    auto answer = add_collab_member(team.store, team.payload(extra));
    ASSERT_TRUE(answer) << extra.dump() << answer.error();
    // Nothing is converted on the way: 1500.5 is not cut to 1500 and the text "60000" is not read
    // as a number, so both intervals keep their defaults.
    EXPECT_EQ(answer->report_interval_seconds, 900) << extra.dump();
    EXPECT_EQ(answer->progress_interval_ms, 900000) << extra.dump();
    EXPECT_FALSE(answer->desired_model_config) << extra.dump();
    if (extra.contains("capabilities")) EXPECT_EQ(answer->capabilities, (std::vector<std::string>{"draw"}));
  }
}

TEST(CollabMemberAdd, CarriesThePayloadCardAndPlanUnderTheNewIdentity) {
  MembersTestTeam team;
  auto member = add_collab_member(
      team.store,
      team.payload({{"displayName", "Cy"},
                    {"roleId", "reviewer"},
                    {"metadata",
                     {{"memberTaskPlan", {{"version", 3}, {"tasks", {{{"taskId", "t1"}}}}, {"memberId", "other"}}},
                      {"agentCard", {{"memberId", "other"}, {"oneLine", "mine"}, {"capacity", {{"maxExecutorThreads", 2}}}}},
                      {"team", "blue"}}}}));
  ASSERT_TRUE(member);
  const Json& metadata = *member->metadata;
  EXPECT_EQ(metadata["team"], "blue");
  // The payload's plan is completed rather than replaced: version 3 and the task stay, the ids are
  // overwritten, and the two lists it lacks are filled in as empty.
  const Json& plan = metadata["memberTaskPlan"];
  EXPECT_EQ(plan["version"], 3);
  EXPECT_EQ(plan["tasks"], Json::array({{{"taskId", "t1"}}}));
  // The payload said "other". Keeping that would leave a plan that points at a different member
  // than the record holding it.
  EXPECT_EQ(plan["memberId"], member->id);
  EXPECT_EQ(plan["sessionId"], team.session_id);
  EXPECT_EQ(plan["activeExecutors"], Json::array());
  EXPECT_EQ(plan["speechQueue"], Json::array());
  const Json& card = metadata["agentCard"];
  EXPECT_EQ(card["memberId"], member->id);
  // Name and role in the card come from the member's own fields, while oneLine and capacity are
  // taken from the payload's card.
  EXPECT_EQ(card["displayName"], "Cy");
  EXPECT_EQ(card["role"], "reviewer");
  EXPECT_EQ(card["oneLine"], "mine");
  EXPECT_EQ(card["capacity"], Json({{"maxExecutorThreads", 2}}));
}

TEST(CollabMemberAdd, MembersOfOneMillisecondTakeCountedIds) {
  MembersTestTeam team;
  // Ids are built from the clock's milliseconds, so the pin forces both members onto the same
  // stamp and makes the collision certain.
  ScopedClockPin pin(1700000000456);
  auto first = add_collab_member(team.store, team.payload());
  auto second = add_collab_member(team.store, team.payload());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, "collab-member-1700000000456");
  // The first member takes the bare stamp and the next one gets a counter that starts at 1.
  EXPECT_EQ(second->id, "collab-member-1700000000456-1");
  // The card and the plan must hold the final id with its "-1". Built from the bare stamp, they
  // would point at the first member.
  EXPECT_EQ((*second->metadata)["agentCard"]["memberId"], second->id);
  EXPECT_EQ((*second->metadata)["memberTaskPlan"]["memberId"], second->id);
}

TEST(CollabMemberAdd, SurvivesASaveAndReloadWithOrderedCardKeys) {
  testing::TempHome home;
  MembersTestTeam team;
  auto member = add_collab_member(team.store, team.payload({{"roleId", "planner"}, {"capabilities", {"plan"}}}));
  ASSERT_TRUE(member);
  const auto path = home.data() / "Vantor" / "vantor-state.json";
  ASSERT_TRUE(persistence::persist_store(path, team.store));
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  const std::string saved = text.str();
  // The card and the plan are written with their keys in ascending order.
  const auto card_at = saved.find("\"agentCard\"");
  ASSERT_NE(card_at, std::string::npos);
  // Searching from card_at skips the record's own "capabilities" key, which is written ahead of
  // the metadata and would otherwise be found first.
  EXPECT_LT(saved.find("\"avoidTasks\"", card_at), saved.find("\"capabilities\"", card_at));
  EXPECT_LT(saved.find("\"capacity\"", card_at), saved.find("\"decisionBoundary\"", card_at));
  EXPECT_LT(saved.find("\"persona\"", card_at), saved.find("\"version\"", card_at));
  const auto plan_at = saved.find("\"memberTaskPlan\"");
  EXPECT_LT(saved.find("\"activeExecutors\"", plan_at), saved.find("\"memberId\"", plan_at));
  EXPECT_LT(saved.find("\"speechQueue\"", plan_at), saved.find("\"version\"", plan_at));

  const store::AppStore reloaded = persistence::load_store(path);
  ASSERT_EQ(reloaded.collab_members.size(), 1u);
  // Whole-record equality shows that the metadata also comes back from disk unchanged, not just
  // the plain fields.
  EXPECT_EQ(reloaded.collab_members[0], *member);
}

TEST(CollabMemberRename, ChangesNameAndRoleInTheRecordAndItsCard) {
  MembersTestTeam team;
  auto member = add_collab_member(team.store, team.payload({{"roleId", "reviewer"}}));
  ASSERT_TRUE(member);
  // A copy, not a reference, because the renames below change the card in the store.
  const Json old_card = (*member->metadata)["agentCard"];

  // Only the name is sent, so the role must stay "reviewer". The padded " Dee " is stored trimmed,
  // in the record and in the card alike.
  auto named = rename_collab_member(team.store, rename_request(team.payload({{"memberId", member->id}, {"name", " Dee "}})));
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->display_name, "Dee");
  EXPECT_EQ(named->role_id, "reviewer");
  EXPECT_EQ((*named->metadata)["agentCard"]["displayName"], "Dee");

  auto roled = rename_collab_member(team.store, rename_request(team.payload({{"memberId", member->id}, {"roleId", "planner"}})));
  ASSERT_TRUE(roled);
  EXPECT_EQ(roled->role_id, "planner");
  const Json& card = (*roled->metadata)["agentCard"];
  EXPECT_EQ(card["role"], "planner");
  // A new role changes the card's role but not its specialties: they stay those the card got as a
  // reviewer.
  EXPECT_EQ(card["specialties"], old_card["specialties"]);
  EXPECT_EQ(team.store.collab_members[0], *roled);

  // A member without metadata gets no card.
  team.store.collab_members[0].metadata.reset();
  auto bare = rename_collab_member(team.store, rename_request(team.payload({{"memberId", member->id}, {"name", "E"}})));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->metadata);
}

TEST(CollabMemberRename, ChecksInOrderAndChangesNothingOnFailure) {
  MembersTestTeam team;
  MembersTestTeam other;
  auto stranger = add_collab_member(other.store, other.payload());
  // The member is pushed in directly because adding it through the team would tie it to the team's
  // session. The store then holds its id, but under a session called "elsewhere".
  team.store.collab_members.push_back(*stranger);
  team.store.collab_members.back().session_id = "elsewhere";
  const auto members_before = team.store.collab_members;
  const auto sessions_before = team.store.collab_sessions;
  const std::string id = stranger->id;
  // Both changes must apply the same checks in the same order, so they run through one loop.
  const std::vector<std::function<Result<CollabMemberRecord>(const Json&)>> operations = {
      [&](const Json& payload) { return rename_collab_member(team.store, rename_request(payload)); },
      [&](const Json& payload) { return shutdown_collab_member(team.store, shutdown_request(payload)); }};
  for (const auto& operation : operations) {
    // Each payload passes the checks before the one it is meant to fail: session id given, member
    // id given, session known, member in that session. The third sends an id that is in the store,
    // yet the unknown session is reported.
    EXPECT_EQ(operation(Json{{"memberId", id}}).error().message(), "缺少 sessionId");
    EXPECT_EQ(operation(team.payload()).error().message(), "缺少 memberId");
    EXPECT_EQ(operation(Json{{"sessionId", "nope"}, {"memberId", id}}).error().message(), "协作会话不存在");
    EXPECT_EQ(operation(team.payload({{"memberId", id}})).error().message(), "协作成员不存在或不属于该会话");
  }
  // An id of another kind is a missing one.
  EXPECT_EQ(rename_collab_member(team.store, *read_collab_member_rename_request(team.payload({{"memberId", 2}}))).error().message(),
            "缺少 memberId");
  // The comparison takes in the time stamps, so a refused change must not touch the session's
  // updated_at either.
  EXPECT_EQ(team.store.collab_members, members_before);
  EXPECT_EQ(team.store.collab_sessions, sessions_before);
}

TEST(CollabMemberShutdown, RecordsTheReasonAndReplacesAnEarlierNote) {
  MembersTestTeam team;
  auto member = add_collab_member(team.store, team.payload({{"currentTaskId", "t1"}}));
  ASSERT_TRUE(member);
  // An earlier note is planted so that a shutdown without a reason has something to clear.
  team.store.collab_members[0].last_error = "old";
  {
    // The inner scope ends this pin before the one at 8000 begins, so the two do not overlap.
    ScopedClockPin pin(7000);
    auto off = shutdown_collab_member(team.store, shutdown_request(team.payload({{"memberId", member->id}})));
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(off->status, "offline");
    EXPECT_FALSE(off->current_task_id);
    EXPECT_FALSE(off->last_error);
    EXPECT_EQ(off->last_activity_at, 7000);
    // Without a reason the key is still written, as null, and last_error is emptied.
    EXPECT_EQ((*off->metadata)["shutdown"], Json({{"at", 7000}, {"reason", nullptr}}));
    EXPECT_TRUE(off->metadata->contains("agentCard"));
    EXPECT_EQ(team.store.collab_sessions[0].updated_at, 7000);
  }
  // Metadata that is not an object cannot take a "shutdown" key. The text gives way to a new
  // object that holds nothing else, so no card comes back either.
  team.store.collab_members[0].metadata = Json("odd");
  ScopedClockPin pin(8000);
  auto again = shutdown_collab_member(
      team.store,
      shutdown_request(team.payload({{"memberId", member->id}, {"status", "stopped"}, {"reason", " tired "}})));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, "stopped");
  // The trimmed reason is stored twice, as last_error and in the shutdown note.
  EXPECT_EQ(again->last_error, "tired");
  EXPECT_EQ(*again->metadata, Json({{"shutdown", {{"at", 8000}, {"reason", "tired"}}}}));
  EXPECT_EQ(team.store.collab_members[0], *again);
}

TEST(CollabMemberList, OrdersByCreationTimeKeepingStoreOrderForTies) {
  MembersTestTeam team;
  // Adding comes first in each round, so back() is the new member. The names are then the store
  // positions "1" to "4", with creation times 30, 10, 20 and 10.
  for (std::int64_t created : {30, 10, 20, 10}) {
    ASSERT_TRUE(add_collab_member(team.store, team.payload()));
    team.store.collab_members.back().created_at = created;
    team.store.collab_members.back().display_name = std::to_string(team.store.collab_members.size());
  }
  // A member of a second session in the same store, which the list must leave out.
  ASSERT_TRUE(add_collab_member(team.store, Json{{"sessionId", create_collab_session(team.store, {}).id}}));
  std::vector<std::string> names;
  for (const CollabMemberRecord& member : list_collab_members(team.store, team.session_id)) {
    names.push_back(member.display_name);
  }
  // The two members created at 10 tie and stay in store order, "2" before "4"; then come 20 ("3")
  // and 30 ("1").
  EXPECT_EQ(names, (std::vector<std::string>{"2", "4", "3", "1"}));
  // The id is matched exactly: a leading space finds no session and gives an empty list, not an
  // error.
  EXPECT_TRUE(list_collab_members(team.store, " " + team.session_id).empty());
}

}  // namespace
}  // namespace vantor::runtime::collab_runtime
