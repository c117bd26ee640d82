/*
 * Checks how members of a session are scored and ranked for a task. The first tests cover the two
 * text helpers, which cut texts into terms and count those found in a JSON array. The others build
 * a small team in its own store, send a JSON query through the request reader and the matcher, and
 * compare scores, reasons and order. A score is a sum of fixed amounts per signal, and the reasons
 * name each signal with its count, so a wrong total can be traced to its part.
 */
#include "runtime/collab_runtime/member_matching.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/sessions.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {
namespace {

using runtime_records::CollabTaskRecord;

// One store with one session, created in the constructor; two teams in a test share nothing.
// Members and tasks added here belong to that session unless a task names another.
struct MatchingTestTeam {
  store::AppStore store;
  std::string session_id;
  MatchingTestTeam() { session_id = create_collab_session(store, {}).id; }
  // A member whose card is exactly `card` (no role defaults).
  std::string add(std::string name, std::string role_id, Json card = Json::object(), Json extra = Json::object()) {
    // Written over whatever `extra` holds, so `extra` serves for further member fields such as
    // capabilities and cannot redirect the member to another session.
    extra["sessionId"] = session_id;
    extra["displayName"] = std::move(name);
    extra["roleId"] = std::move(role_id);
    // The new member is last in the store, which is how its card is found and replaced afterwards.
    // The replacement has to follow the add, because adding fills in a card from the role.
    auto member = add_collab_member(store, extra);
    EXPECT_TRUE(member) << member.error();
    (*store.collab_members.back().metadata)["agentCard"] = std::move(card);
    return member ? member->id : std::string();
  }
  // Puts the record straight into the store, so any status can be set without passing through task
  // operations. A foreign session id need not exist.
  void task(const std::string& member_id, std::string status, std::string session = {}) {
    CollabTaskRecord record;
    record.id = "t" + std::to_string(store.collab_tasks.size());
    record.session_id = session.empty() ? session_id : session;
    record.member_id = member_id;
    record.status = std::move(status);
    store.collab_tasks.push_back(record);
  }
  // Goes through the same two steps as a real query, reading then matching. A failure in either is
  // recorded as a test failure and gives a null result.
  Json match(Json payload = Json::object()) const {
    payload["sessionId"] = session_id;
    auto request = read_collab_member_match_request(payload);
    EXPECT_TRUE(request) << request.error();
    if (!request) return Json();
    auto result = match_collab_members_for_task(store, *request);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : Json();
  }
};

std::vector<std::string> matching_test_names(const Json& result) {
  std::vector<std::string> names;
  for (const Json& candidate : result["candidates"]) names.push_back(candidate["displayName"]);
  return names;
}

TEST(CollabMatchTerms, SplitsLowersDropsShortAndRepeatedFragments) {
  // Fragments are lowered, single characters are dropped and repeats keep their first place: "a b"
  // leaves nothing, and "COVER" is already there from "Cover-Design".
  EXPECT_EQ(normalized_match_terms({"Cover-Design", "封面设计。标题包装", "a b", "COVER"}),
            (std::vector<std::string>{"cover", "design", "封面设计", "标题包装"}));
  // The mark in "封面、标题" does not separate, while the full-width brackets do. Length counts
  // characters, not bytes: "封 面" gives two fragments of three bytes each, and both are dropped as
  // too short.
  EXPECT_EQ(normalized_match_terms({"封面、标题", "x（图片）y", "Ab|cd;ef:gh_ij/kl.mn(op)qr,st", "封 面"}),
            (std::vector<std::string>{"封面、标题", "图片", "ab", "cd", "ef", "gh", "ij", "kl", "mn", "op", "qr",
                                      "st"}));
  // The escaped bytes separate words just as the tab does. Each escape ends where it should
  // because the next character, "t" or "n", is no hex digit.
  EXPECT_EQ(normalized_match_terms({"\xE3\x80\x80tab\tand\xC2\xA0nbsp"}), (std::vector<std::string>{"tab", "and", "nbsp"}));
}

TEST(CollabMatchTerms, CountsEachTermOnceAgainstTrimmedLoweredStrings) {
  const Json array{" Cover_Design ", 3, "", "visual"};
  // Counts terms, not entries: "cover" and "design" both hit the first string and count as two,
  // and "vis" matches inside "visual". The number and the empty string are passed over.
  EXPECT_EQ(match_array_terms(&array, {"cover", "design", "vis", "audio"}), 3u);
  EXPECT_EQ(match_array_terms(&array, {}), 0u);
  const Json text = "cover";
  // A bare string is not searched even when it equals the term; like a null pointer, it counts as
  // an empty list.
  EXPECT_EQ(match_array_terms(&text, {"cover"}), 0u);
  EXPECT_EQ(match_array_terms(nullptr, {"cover"}), 0u);
}

TEST(CollabMatchRank, RefusesMissingSessionsAndReadsTheLimit) {
  MatchingTestTeam team;
  // Folds both stages into one string, so a case need not know whether the reader or the matcher
  // refused. An empty string means success.
  const auto refusal = [&](const Json& payload) -> std::string {
    auto request = read_collab_member_match_request(payload);
    if (!request) return request.error().message();
    auto result = match_collab_members_for_task(team.store, *request);
    return result ? std::string() : std::string(result.error().message());
  };
  EXPECT_EQ(refusal(Json::object()), "缺少 sessionId");
  EXPECT_EQ(refusal(Json{{"sessionId", "  "}}), "缺少 sessionId");
  EXPECT_EQ(refusal(Json{{"sessionId", "nope"}}), "协作会话不存在");
  EXPECT_EQ(refusal(Json{{"sessionId", 5}}), "缺少 sessionId");
  // Capabilities that are no list, or a limit that is no whole number, are none.
  EXPECT_EQ(refusal(Json{{"sessionId", team.session_id}, {"requiredCapabilities", "draw"}, {"limit", "3"}}), "");

  const Json empty = team.match({{"taskType", "Cover_Design"}, {"title", "Write"}});
  EXPECT_EQ(empty["candidates"], Json::array());
  // The answer repeats the query as understood. The task type is kept whole in lower case and is
  // also cut into "cover" and "design", the terms compared with preferred tasks; the title gives
  // the objective terms.
  EXPECT_EQ(empty["query"],
            Json({{"roleId", nullptr},
                  {"taskType", "cover_design"},
                  {"objectiveTerms", {"write"}},
                  {"requiredCapabilities", Json::array()},
                  {"requiredToolFamilies", Json::array()},
                  {"preferredTasks", {"cover", "design"}}}));
  EXPECT_EQ(empty["sessionId"], team.session_id);

  // Seven members exceed the default of five, so a limit that falls back to the default can be
  // told from one that returns everybody.
  for (int i = 0; i < 7; ++i) team.add("m" + std::to_string(i), "executor");
  for (const Json& limit : {Json(nullptr), Json(0), Json(-1)}) {
    EXPECT_EQ(team.match({{"limit", limit}})["candidates"].size(), 5u) << limit.dump();
  }
  EXPECT_EQ(team.match({{"limit", 50}})["candidates"].size(), 7u);
  EXPECT_EQ(team.match({{"limit", 2}})["candidates"].size(), 2u);
}

TEST(CollabMatchRank, WorkedExampleAndTheLoadRule) {
  MatchingTestTeam team;
  const std::string writer = team.add("W", "WRITER", Json::object(), Json{{"capabilities", {"Long Form Writing"}}});
  // Four tasks in this session and one elsewhere, but the load is 2: claimed and
  // waiting_for_review tasks take no executor, and the other session's task is not counted.
  team.task(writer, "running");
  team.task(writer, "running");
  team.task(writer, "claimed");
  team.task(writer, "waiting_for_review");
  team.task(writer, "running", "other-session");
  const Json result = team.match({{"roleId", "Writer"}, {"requiredCapabilities", {"writing"}}});
  const Json& candidate = result["candidates"][0];
  // The sum is 35 for the role, 15 for the capability and 5 off for each of the two active tasks:
  // 35 + 15 - 10 = 40. The capability comes from the member's own field, since the card is empty.
  EXPECT_EQ(candidate["score"], 40);
  EXPECT_EQ(candidate["reasons"], Json({"role_exact", "capability:1", "active_load:2"}));
  EXPECT_EQ(candidate["activeExecutorCount"], 2);
  EXPECT_EQ(candidate["maxExecutorThreads"], 5);
  EXPECT_EQ(candidate["roleId"], "WRITER");
  EXPECT_EQ(candidate["memberId"], writer);
  EXPECT_EQ(candidate["agentCard"], Json::object());

  // These three statuses all count and raise the load from 2 to 5. Reaching the maximum is already
  // full, and then the fixed -100 and its single reason replace the load deduction.
  team.task(writer, "blocked");
  team.task(writer, "in_progress");
  team.task(writer, "running");
  const Json full = team.match()["candidates"][0];
  EXPECT_EQ(full["score"], -100);
  EXPECT_EQ(full["reasons"], Json({"capacity_full"}));

  MatchingTestTeam roles;
  roles.add("senior", "writer-senior");
  roles.add("spaced", " writer");
  roles.add("plain", "writer");
  for (const Json& candidate : roles.match({{"roleId", "Writer"}})["candidates"]) {
    // Role comparison ignores case but nothing else: a longer role or a leading space is no exact
    // match. When role_exact is present it comes first among the reasons.
    EXPECT_EQ(candidate["reasons"][0] == "role_exact", candidate["displayName"] == "plain") << candidate.dump();
  }
}

TEST(CollabMatchRank, ScoresEveryCardSignal) {
  MatchingTestTeam team;
  const Json card{{"preferredTasks", {"cover_design"}},
                  {"capabilities", {"Drawing"}},
                  {"specialties", {"drawing", "layout"}},
                  {"toolPolicy", {{"allowedFamilies", {"image.generate"}}, {"allowedTools", {"painter"}}}},
                  {"goodAt", {"poster layout"}},
                  {"oneLine", "Makes Posters"},
                  {"persona", 7},
                  {"decisionBoundary", "and covers"},
                  {"avoidTasks", {"cover"}},
                  {"capacity", {{"maxExecutorThreads", 1}}}};
  // "drawing" is in the member's capabilities and twice in the card, yet must count once. "layout"
  // is found among the specialties and "audio" nowhere, which gives capability:2.
  team.add("Ivy", "artist", card, Json{{"capabilities", {"drawing"}}});
  const Json result = team.match({{"taskType", "Cover"},
                                  {"title", "Poster layout"},
                                  {"requiredCapabilities", {"drawing", "layout", "audio"}},
                                  {"requiredToolFamilies", {"image", "painter"}}});
  const Json& candidate = result["candidates"][0];
  // preferred cover:1 (+20), capability drawing+layout (+30), tool families image+painter
  // (+24), objective fit poster+layout in specialties/goodAt 1+2 (+24), profile text poster
  // (+2), avoided cover via the task type (-25).
  EXPECT_EQ(candidate["reasons"], Json({"preferred_task:1", "capability:2", "tool_family:2", "objective_fit:3",
                                        "profile_text:1", "avoid_task:1"}));
  // Comes to 75. The "covers" in decisionBoundary adds nothing, because profile texts are compared
  // with the title's terms and not with the task type.
  EXPECT_EQ(candidate["score"], 20 + 30 + 24 + 24 + 2 - 25);
  EXPECT_EQ(candidate["maxExecutorThreads"], 1);
}

TEST(CollabMatchRank, OrdersByScoreThenNameThenMemberOrder) {
  MatchingTestTeam team;
  const Json avoider{{"avoidTasks", {"cover", "design"}}};
  team.add("bob", "x");
  team.add("Bob", "x");
  team.add("Bo", "x");
  team.add("Avoider", "lead", avoider);
  team.add("Bo", "x", Json{{"note", "second"}});
  const Json result = team.match({{"roleId", "lead"}, {"taskType", "cover_design"}, {"limit", 10}});
  // Four members tie at 0 and go by name with case significant, so "Bob" precedes "bob" although
  // it was added later.
  EXPECT_EQ(matching_test_names(result), (std::vector<std::string>{"Bo", "Bo", "Bob", "bob", "Avoider"}));
  EXPECT_EQ(result["candidates"][0]["reasons"], Json({"fallback_available"}));
  EXPECT_EQ(result["candidates"][0]["score"], 0);
  // The note tells the two members named "Bo" apart: equal score and name leave them in the order
  // they were added.
  EXPECT_EQ(result["candidates"][1]["agentCard"]["note"], "second");
  // The exact role is not enough to lift this member: 35 less 25 for each of "cover" and "design"
  // is -15.
  EXPECT_EQ(result["candidates"][4]["score"], -15);
}

TEST(CollabMatchRank, CardsOfOtherShapesContributeNothing) {
  MatchingTestTeam team;
  // The words are the very ones the query asks for, so a matcher that ignored the shapes would
  // award points and fail the test.
  team.add("Odd", "x", Json{{"capacity", {7}}, {"toolPolicy", {"image"}}, {"preferredTasks", "cover"}, {"oneLine", 3}});
  // A maximum of 0 falls back to 5; taken literally, it would make an idle member count as full.
  team.add("Zero", "x", Json{{"capacity", {{"maxExecutorThreads", 0}}}});
  const Json result = team.match({{"taskType", "cover"}, {"requiredToolFamilies", {"image"}}, {"title", "cover"}});
  for (const Json& candidate : result["candidates"]) {
    EXPECT_EQ(candidate["maxExecutorThreads"], 5);
    EXPECT_EQ(candidate["reasons"], Json({"fallback_available"}));
  }
}

TEST(CollabMatchRank, DefaultCardsRankTheMatchingRole) {
  MatchingTestTeam team;
  // Added directly and not through the team helper, which would overwrite the default card this
  // test is about.
  ASSERT_TRUE(add_collab_member(team.store, Json{{"sessionId", team.session_id}, {"displayName", "R"}, {"roleId", "reviewer"}}));
  ASSERT_TRUE(add_collab_member(team.store, Json{{"sessionId", team.session_id}, {"displayName", "P"}, {"roleId", "planner"}}));
  const Json result = team.match({{"taskType", "review"}, {"requiredToolFamilies", {"team.task"}}});
  EXPECT_EQ(matching_test_names(result), (std::vector<std::string>{"R", "P"}));
  // "team.task" is cut into "team" and "task"; both roles avoid some kind of review.
  EXPECT_EQ(result["candidates"][0]["reasons"], Json({"preferred_task:1", "tool_family:2", "avoid_task:1"}));
  // Comes to 19 against -1 for the planner, so the preferred task alone decides the order; tools
  // and avoided work weigh the same for both.
  EXPECT_EQ(result["candidates"][0]["score"], 20 + 24 - 25);
  EXPECT_EQ(result["candidates"][1]["score"], 24 - 25);
}

}  // namespace
}  // namespace vantor::runtime::collab_runtime
