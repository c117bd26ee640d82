/*
 * Checks how team sessions are created, change status and get a coordinator, by calling the
 * operations on an in-memory AppStore and comparing the returned record with the stored one. JSON
 * payloads pass through the same readers that the operations' callers use, so trimming and missing
 * values are covered on the way. Tests that depend on times or on ids built from them pin the
 * clock for a scope. Creation always yields a session, while the other two operations can refuse
 * with a message.
 */
#include "runtime/collab_runtime/sessions.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {
namespace {

using runtime_records::CollabMemberRecord;

// The operations take their requests as the channels read them.
CollabSessionRequest session_request(const Json& payload) { return read_collab_session_request(payload).value(); }
// Calls value() unchecked, so it suits payloads the reader accepts; a blank or missing id still
// passes here and is refused by the operation.
CollabCoordinatorRequest coordinator_request(const Json& payload) {
  return read_collab_coordinator_request(payload).value();
}

// Sets just the two ids, which are what the membership check needs; the other fields keep their
// defaults.
CollabMemberRecord sessions_test_member(std::string id, std::string session_id) {
  CollabMemberRecord member;
  member.id = std::move(id);
  member.session_id = std::move(session_id);
  return member;
}

TEST(CollabSessionCreate, EmptyPayloadGivesTheDefaults) {
  store::AppStore store;
  // The braces make a default request without going through a reader, so the defaults must come
  // from the creation itself.
  const auto session = create_collab_session(store, {});
  EXPECT_TRUE(session.id.starts_with("collab-session-"));
  EXPECT_EQ(session.objective, "协作任务");
  EXPECT_EQ(session.title, "协作任务");
  EXPECT_EQ(session.status, "active");
  EXPECT_EQ(session.runtime_mode, "default");
  EXPECT_EQ(session.source, "internal");
  EXPECT_FALSE(session.owner_session_id || session.coordinator_member_id || session.workspace_root ||
               session.metadata || session.completed_at);
  EXPECT_EQ(session.created_at, session.updated_at);
  ASSERT_EQ(store.collab_sessions.size(), 1u);
  EXPECT_EQ(store.collab_sessions[0], session);
}

TEST(CollabSessionCreate, ReadsTrimmedTextsAndFallbacks) {
  store::AppStore store;
  // 47 characters, a blank as the 48th, then more: the title stops before the blank.
  const std::string objective = std::string(47, 'x') + " and the rest of it";
  // The blank objective counts as absent and the goal takes its place. The title is cut to 48
  // characters, and the blank left at the end is trimmed, which leaves 47.
  auto session = create_collab_session(store, session_request(Json{{"objective", "   "},
                                                   {"goal", "  " + objective + "  "},
                                                   {"sessionId", " chat-1 "},
                                                   {"status", " paused "},
                                                   {"coordinatorMemberId", "nobody"},
                                                   {"metadata", Json::object()}}));
  EXPECT_EQ(session.objective, objective);
  EXPECT_EQ(session.title, std::string(47, 'x'));
  EXPECT_EQ(session.owner_session_id, "chat-1");
  EXPECT_EQ(session.status, "paused");
  // Creation does not check that the coordinator is a member; "nobody" is stored as given. The
  // separate coordinator operation does check.
  EXPECT_EQ(session.coordinator_member_id, "nobody");
  EXPECT_EQ(session.metadata, Json::object());

  std::string chinese;
  for (int i = 0; i < 60; ++i) chinese += "协";
  auto titled = create_collab_session(
      store, session_request(Json{{"objective", chinese}, {"ownerSessionId", "owner"}, {"sessionId", "chat"}}));
  // The 60 characters are cut to 48, each three bytes long in UTF-8, so the title has 144 bytes. A
  // cut at 48 bytes would keep only 16 characters.
  EXPECT_EQ(titled.title.size(), 48u * 3);
  // With both ids present, ownerSessionId wins over sessionId, which served as the owner in the
  // first session.
  EXPECT_EQ(titled.owner_session_id, "owner");
  EXPECT_FALSE(titled.metadata);
}

TEST(CollabSessionRequests, ValuesOfAnotherKindCountAsMissing) {
  // Metadata that is no object is none; an objective that is no text leaves the goal.
  for (const Json& metadata : {Json("x"), Json::array({1})}) {
    auto request = read_collab_session_request(Json{{"metadata", metadata}});
    ASSERT_TRUE(request) << request.error();
    EXPECT_FALSE(request->metadata) << metadata;
  }
  store::AppStore store;
  auto request = read_collab_session_request(Json{{"objective", 3}, {"goal", " 写稿 "}});
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(create_collab_session(store, *request).objective, "写稿");
  auto coordinator = read_collab_coordinator_request(Json{{"sessionId", "s"}, {"memberId", 1}});
  ASSERT_TRUE(coordinator) << coordinator.error();
  // The number is dropped on reading, so the operation reports the id as missing rather than as
  // unknown.
  EXPECT_EQ(set_collab_session_coordinator(store, *coordinator).error().message(), "缺少 memberId");
  // The workflow tool's plan confirmation travels with the request, as any value.
  EXPECT_TRUE(read_collab_session_request(Json{{"objective", "o"}, {"userConfirmedTeamPlan", true}}));
}

TEST(CollabSessionCreate, SessionsOfOneMillisecondTakeCountedIds) {
  store::AppStore store;
  // With the clock standing still, every id would be the same; the counter at the end keeps them
  // apart. Ids must stay unique because sessions are looked up by them.
  ScopedClockPin pin(1700000000123);
  EXPECT_EQ(create_collab_session(store, {}).id, "collab-session-1700000000123");
  EXPECT_EQ(create_collab_session(store, {}).id, "collab-session-1700000000123-1");
  EXPECT_EQ(create_collab_session(store, {}).id, "collab-session-1700000000123-2");
}

// The status is free text here, compared and stored exactly as given. Creation, by contrast, trims
// its status.
TEST(CollabSessionStatus, StampsCompletionOnceAndUsesTheTextAsGiven) {
  store::AppStore store;
  const auto id = create_collab_session(store, {}).id;
  EXPECT_EQ(update_collab_session_status(store, "nope", "completed").error().message(), "协作会话不存在");

  // The capital letter makes this another word: it is accepted, but sets no completion time.
  auto capital = update_collab_session_status(store, id, "Completed");
  ASSERT_TRUE(capital);
  EXPECT_FALSE(capital->completed_at);
  {
    ScopedClockPin pin(5000);
    auto done = update_collab_session_status(store, id, "completed");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->completed_at, 5000);
  }
  {
    // The later clock shows which times move: updated_at goes on to 9000, while completed_at keeps
    // the 5000 of the first completion, even when the session is active again.
    ScopedClockPin pin(9000);
    auto archived = update_collab_session_status(store, id, "archived");
    EXPECT_EQ(archived->completed_at, 5000);
    auto reopened = update_collab_session_status(store, id, " active ");
    EXPECT_EQ(reopened->status, " active ");
    EXPECT_EQ(reopened->completed_at, 5000);
    EXPECT_EQ(reopened->updated_at, 9000);
    EXPECT_EQ(store.collab_sessions[0], *reopened);
  }
}

// Fixes the order of the checks: missing ids first, then membership, then the session itself.
TEST(CollabSessionCoordinator, ChecksMembershipBeforeTheSession) {
  store::AppStore store;
  const auto first = create_collab_session(store, {}).id;
  const auto second = create_collab_session(store, {}).id;
  store.collab_members.push_back(sessions_test_member("m1", first));
  store.collab_members.push_back(sessions_test_member("m2", second));
  // This member belongs to a session that is not in the store. Without it the membership check
  // would always refuse first, and the missing-session message could not be reached.
  store.collab_members.push_back(sessions_test_member("orphan", "gone"));
  const store::AppStore before = store;

  EXPECT_EQ(set_collab_session_coordinator(store, coordinator_request(Json{{"memberId", "m1"}})).error().message(), "缺少 sessionId");
  EXPECT_EQ(set_collab_session_coordinator(store, coordinator_request(Json{{"sessionId", first}, {"memberId", " "}})).error().message(),
            "缺少 memberId");
  EXPECT_EQ(set_collab_session_coordinator(store, coordinator_request(Json{{"sessionId", first}, {"memberId", "m2"}})).error().message(),
            "协作成员不存在或不属于该会话");
  // The session does not exist, but the answer speaks of the member, because m1 is not in "nope"
  // and membership is checked first.
  EXPECT_EQ(set_collab_session_coordinator(store, coordinator_request(Json{{"sessionId", "nope"}, {"memberId", "m1"}})).error().message(),
            "协作成员不存在或不属于该会话");
  EXPECT_EQ(set_collab_session_coordinator(store, coordinator_request(Json{{"sessionId", "gone"}, {"memberId", "orphan"}})).error().message(),
            "协作会话不存在");
  // None of the refusals may have altered a session, not even its update time.
  EXPECT_EQ(store.collab_sessions, before.collab_sessions);

  ScopedClockPin pin(42);
  // The second round names the member who is already coordinator; that is accepted like the first.
  for (int round = 0; round < 2; ++round) {
    auto session = set_collab_session_coordinator(store, coordinator_request(Json{{"sessionId", first}, {"memberId", " m1 "}}));
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->coordinator_member_id, "m1");
    EXPECT_EQ(session->updated_at, 42);
  }
  // The other session must not be touched by a change to the first.
  EXPECT_EQ(store.collab_sessions[1], before.collab_sessions[1]);
}

}  // namespace
}  // namespace vantor::runtime::collab_runtime
