/*
 * Drives execute_team_tool by action name against a store held in memory and compares the JSON it
 * answers with the records the store then holds. Many checks pass the stored record through
 * write_record_value, which ties the answer to the saved state and not just to the payload.
 * Failures are compared by their exact message, so those texts are part of the tested behaviour.
 * TeamToolsTeam supplies a session with two members; tests that need exact times, read states or
 * large counts push records into the store directly.
 */
#include "runtime/subagents/team_tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/collab_runtime/mailbox.h"
#include "runtime/collab_runtime/member_matching.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/tasks.h"
#include "runtime/subagents/team_task_board.h"
#include "runtime_records/collab.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::team_tools {
namespace {

// A session with two members, built through the real store operations.
struct TeamToolsTeam {
  // Tests read the store by position: the constructor adds the lead before the writer, so
  // collab_members[0] is the lead and collab_members[1] the writer. Changing that order breaks
  // those checks.
  store::AppStore store;
  std::string session_id;
  std::string lead_id;
  std::string writer_id;
  TeamToolsTeam() {
    // The session has to exist first, since both members are added under its id. Created this way
    // it brings no member of its own, which is why the member list later has exactly two entries.
    session_id = collab_runtime::create_collab_session(store, {.objective = "写一篇稿子"}).id;
    lead_id = collab_runtime::add_collab_member(store, Json{{"sessionId", session_id}, {"displayName", "Lead"},
                                                            {"roleId", "planner"}})
                  ->id;
    writer_id = collab_runtime::add_collab_member(store, Json{{"sessionId", session_id}, {"displayName", "Writer"},
                                                              {"roleId", "copywriter"}})
                    ->id;
  }
};

TEST(TeamToolActions, UnknownActionsAndMissingSessionsAreRefused) {
  TeamToolsTeam team;
  // Action names are case-sensitive, and the message repeats the refused name as it was given. An
  // empty name therefore leaves a message that ends right after the colon.
  EXPECT_EQ(execute_team_tool(team.store, "team.Members.list", Json{{"sessionId", team.session_id}}).error().message(),
            "unsupported team tool action: team.Members.list");
  EXPECT_EQ(execute_team_tool(team.store, "", Json::object()).error().message(), "unsupported team tool action: ");
  for (const char* action : {"team.members.list", "team.task.list"}) {
    // A missing, a blank and a null session id are all reported as the same missing field.
    for (const Json& payload : {Json::object(), Json{{"sessionId", "   "}}, Json{{"sessionId", nullptr}}}) {
      EXPECT_EQ(execute_team_tool(team.store, action, payload).error().message(), "缺少 sessionId") << action << payload;
    }
    // An id that is no text, or arguments that are no object, name no session.
    EXPECT_EQ(execute_team_tool(team.store, action, Json{{"sessionId", 7}}).error().message(), "缺少 sessionId");
    EXPECT_EQ(execute_team_tool(team.store, action, Json("s")).error().message(), "缺少 sessionId");
  }
  // This action checks the kind of its payload before it looks for ids, so null, an array and a
  // string get a message of their own and not the one about the missing sessionId.
  for (const Json& payload : {Json(), Json::array(), Json("blocked")}) {
    EXPECT_EQ(execute_team_tool(team.store, "team.blocker.raise", payload).error().message(), "blocker payload must be an object");
  }
}

TEST(TeamToolActions, MemberActionsAnswerTheRecordsAsJson) {
  TeamToolsTeam team;
  // The id is sent with a space on either side and still finds the session, so it is trimmed
  // before the lookup.
  auto listed = execute_team_tool(team.store, "team.members.list", Json{{"sessionId", " " + team.session_id + " "}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], write_record_value(team.store.collab_members[0]));
  EXPECT_EQ((*listed)[1]["displayName"], "Writer");
  // An unknown session is no error for this action; it simply has no members.
  EXPECT_EQ(execute_team_tool(team.store, "team.members.list", Json{{"sessionId", "other"}}), Json::array());

  // The same payload goes through the tool and, parsed separately, straight to the matching
  // function. Comparing the two shows that the tool passes objective and limit on and leaves the
  // ranking as it is.
  const Json match_payload = {{"sessionId", team.session_id}, {"objective", "写标题和正文"}, {"limit", 1}};
  EXPECT_EQ(execute_team_tool(team.store, "team.member.match", match_payload),
            collab_runtime::match_collab_members_for_task(team.store,
                                                          *collab_runtime::read_collab_member_match_request(match_payload)));

  auto renamed = execute_team_tool(team.store, "team.member.rename",
                                   Json{{"sessionId", team.session_id}, {"memberId", team.writer_id}, {"displayName", "Editor"}});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ((*renamed)["displayName"], "Editor");
  // Reads the writer's record from the store after the call, so a new name that was answered but
  // not saved would fail here.
  EXPECT_EQ(*renamed, write_record_value(team.store.collab_members[1]));

  auto stopped = execute_team_tool(team.store, "team.member.shutdown",
                                   Json{{"sessionId", team.session_id}, {"memberId", team.writer_id}, {"reason", "done"}});
  ASSERT_TRUE(stopped) << stopped.error();
  // The answer is the member as it stands after the shutdown, not a copy taken before it.
  EXPECT_EQ(*stopped, write_record_value(team.store.collab_members[1]));

  // The store operation's own error text comes back unchanged.
  EXPECT_EQ(execute_team_tool(team.store, "team.member.rename",
                              Json{{"sessionId", team.session_id}, {"memberId", "nobody"}, {"displayName", "X"}})
                .error().message(),
            "协作成员不存在或不属于该会话");
}

TEST(TeamToolActions, SendMessageAnswersTheStoredMessage) {
  TeamToolsTeam team;
  auto sent = execute_team_tool(team.store, "team.message.send",
                                Json{{"sessionId", team.session_id},
                                     {"fromMemberId", team.lead_id},
                                     {"toMemberId", team.writer_id},
                                     {"body", "请开始"}});
  ASSERT_TRUE(sent) << sent.error();
  // Must hold before the first message is read by index below.
  ASSERT_EQ(team.store.collab_mailbox_messages.size(), 1u);
  EXPECT_EQ(*sent, write_record_value(team.store.collab_mailbox_messages[0]));
  EXPECT_EQ((*sent)["body"], "请开始");
  // Here an unknown session is an error, unlike in team.members.list, which answers an empty list.
  EXPECT_EQ(execute_team_tool(team.store, "team.message.send", Json{{"sessionId", "missing"}}).error().message(), "协作会话不存在");
}

TEST(TeamToolActions, TaskActionsAnswerTheTasksAsJson) {
  TeamToolsTeam team;
  // The low priority task is created first, so it comes first in the store but second in the list,
  // which puts higher priorities in front. The update below therefore compares with
  // collab_tasks[0], while the listing expects the high one at index 0.
  const auto low = collab_runtime::create_collab_task(team.store, {.session_id = team.session_id, .priority = 1});
  const auto high = collab_runtime::create_collab_task(team.store, {.session_id = team.session_id, .priority = 9});
  ASSERT_TRUE(low && high);
  auto listed = execute_team_tool(team.store, "team.task.list", Json{{"sessionId", team.session_id}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["id"], high->id);
  EXPECT_EQ((*listed)[1], write_record_value(collab_runtime::list_collab_tasks(team.store, team.session_id)[1]));

  auto updated = execute_team_tool(team.store, "team.task.update",
                                   Json{{"taskId", low->id}, {"memberId", team.writer_id}, {"status", "claimed"}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(*updated, write_record_value(team.store.collab_tasks[0]));
  EXPECT_EQ((*updated)["status"], "claimed");
  EXPECT_EQ(execute_team_tool(team.store, "team.task.update", Json{{"taskId", low->id}, {"status", "todo"}}).error().message(),
            "非法任务状态变更：claimed -> todo");
}

TEST(TeamToolActions, ReportActionsAnswerTheStoredRecords) {
  TeamToolsTeam team;
  const std::string task_id =
      collab_runtime::create_collab_task(team.store, {.session_id = team.session_id, .member_id = team.writer_id})->id;
  // The ids that both report payloads below start from; each copies them and adds its own content.
  const Json who = {{"sessionId", team.session_id}, {"memberId", team.writer_id}, {"taskId", task_id}};

  Json progress = who;
  progress["summary"] = "写完一半";
  auto submitted = execute_team_tool(team.store, "team.report.submit", progress);
  ASSERT_TRUE(submitted) << submitted.error();
  // New reports are appended, so the last stored one belongs to the call just made.
  EXPECT_EQ(*submitted, write_record_value(team.store.collab_progress_reports.back()));
  EXPECT_EQ((*submitted)["summary"], "写完一半");

  Json artifact = who;
  artifact["artifact"] = {{"path", "draft.md"}};
  auto attached = execute_team_tool(team.store, "team.artifact.attach", artifact);
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ(*attached, write_record_value(team.store.collab_progress_reports.back()));
  // The payload sends no reportType; the attach action supplies it.
  EXPECT_EQ((*attached)["reportType"], "artifact");

  auto requested = execute_team_tool(team.store, "team.report.request",
                                     Json{{"sessionId", team.session_id}, {"toMemberId", team.writer_id}});
  ASSERT_TRUE(requested) << requested.error();
  // Asking for a report creates a mailbox message to the member, not a progress report, so the
  // answer is compared with the mailbox.
  EXPECT_EQ(*requested, write_record_value(team.store.collab_mailbox_messages.back()));

  // The session id is given this time, so the member id is the first field found missing.
  EXPECT_EQ(execute_team_tool(team.store, "team.report.submit", Json{{"sessionId", team.session_id}}).error().message(),
            "缺少 memberId");
}

TEST(TeamToolActions, BlockerReportsFillOnlyWhatTheCallerLeftOut) {
  struct Case {
    // What the caller sends besides the ids, which the loop adds to it.
    Json extra;
    std::string status, report_type, summary;
    Json blockers;
  };
  // The blocker text is looked for in order: the trimmed blocker, then the trimmed summary, then a
  // default. In the first row the blocker fills only the blockers list, since a summary was sent.
  // In the second the blocker is blank, so "等审批" is used for both. In the last row status,
  // reportType and blockers come from the caller and stand, and only the missing summary is filled
  // in.
  const std::vector<Case> cases = {
      {Json{{"blocker", "  缺素材  "}, {"summary", "其他"}}, "blocked", "blocker", "其他", Json::array({"缺素材"})},
      {Json{{"blocker", "   "}, {"summary", " 等审批 "}}, "blocked", "blocker", "等审批", Json::array({"等审批"})},
      {Json::object(), "blocked", "blocker", "任务被阻塞", Json::array({"任务被阻塞"})},
      {Json{{"blocker", nullptr}, {"status", "running"}, {"reportType", "periodic"}, {"blockers", {"a", "b"}}},
       "running", "periodic", "任务被阻塞", Json::array({"a", "b"})},
  };
  for (const auto& c : cases) {
    // Each row gets a new store, so no report from an earlier row can be mistaken for its result.
    TeamToolsTeam team;
    const std::string task_id =
        collab_runtime::create_collab_task(team.store, {.session_id = team.session_id, .member_id = team.writer_id})
            ->id;
    Json payload = c.extra;
    payload["sessionId"] = team.session_id;
    payload["memberId"] = team.writer_id;
    payload["taskId"] = task_id;
    auto report = execute_team_tool(team.store, "team.blocker.raise", payload);
    ASSERT_TRUE(report) << c.extra << report.error();
    EXPECT_EQ((*report)["status"], c.status) << c.extra;
    EXPECT_EQ((*report)["reportType"], c.report_type) << c.extra;
    EXPECT_EQ((*report)["summary"], c.summary) << c.extra;
    EXPECT_EQ((*report)["blockers"], c.blockers) << c.extra;
    EXPECT_EQ(*report, write_record_value(team.store.collab_progress_reports.back()));
  }
  TeamToolsTeam team;
  EXPECT_EQ(execute_team_tool(team.store, "team.blocker.raise", Json{{"sessionId", team.session_id}}).error().message(),
            "缺少 memberId");
  // A refused blocker must leave nothing behind in the store.
  EXPECT_TRUE(team.store.collab_progress_reports.empty());
  // A blocker that is no text is none, so the default stands; a key the caller sent,
  // whatever it holds, is read as the report reads it and not filled in: blockers that
  // are no list are none, a status that is no text is the report's own default.
  const std::pair<Json, Json> sent[] = {
      {Json{{"blocker", 5}},
       Json{{"summary", "任务被阻塞"}, {"status", "blocked"}, {"blockers", Json::array({"任务被阻塞"})}}},
      {Json{{"blockers", "a"}}, Json{{"summary", "任务被阻塞"}, {"status", "blocked"}, {"blockers", Json::array()}}},
      {Json{{"blockers", Json::array()}, {"status", 5}},
       Json{{"summary", "任务被阻塞"}, {"status", "reported"}, {"reportType", "blocker"}, {"blockers", Json::array()}}},
      {Json{{"summary", nullptr}, {"blocker", "缺素材"}}, Json{{"summary", ""}, {"blockers", Json::array({"缺素材"})}}},
  };
  // The expected side lists just the keys that matter for a row; other fields of the report are
  // not compared. No taskId is sent in this loop, and the report is accepted without one. In the
  // last row the null summary counts as sent and reads as empty text, while the blockers key is
  // absent and so is filled from the blocker.
  for (const auto& [extra, expected] : sent) {
    Json payload = extra;
    payload["sessionId"] = team.session_id;
    payload["memberId"] = team.writer_id;
    auto report = execute_team_tool(team.store, "team.blocker.raise", payload);
    ASSERT_TRUE(report) << extra << report.error();
    for (const auto& [key, value] : expected.items()) EXPECT_EQ((*report)[key], value) << extra << " " << key;
  }
}


// A stored message or report placed straight into the store, so its time is exact.
runtime_records::CollabMailboxMessageRecord team_tools_message(const std::string& id, const std::string& session_id,
                                                              std::optional<std::string> from,
                                                              std::optional<std::string> to, std::int64_t created,
                                                              std::optional<std::int64_t> read_at) {
  runtime_records::CollabMailboxMessageRecord message;
  message.id = id;
  message.session_id = session_id;
  message.from_member_id = std::move(from);
  message.to_member_id = std::move(to);
  message.created_at = created;
  message.read_at = read_at;
  // Derived from the read time, so the two fields always agree in messages built here.
  message.status = read_at ? "read" : "unread";
  message.kind = message.message_type = "message";
  return message;
}

TEST(TeamToolActions, CatalogueListsSixteenToolsAndTheOtherActionsStillRun) {
  const auto descriptors = team_tool_descriptors();
  // Has to stop the test on failure, since the first and last names are read below.
  ASSERT_EQ(descriptors.size(), 16u);
  std::vector<std::string> names;
  std::vector<std::string> read_only;
  for (const auto& d : descriptors) {
    names.push_back(d.name);
    if (!d.mutating) read_only.push_back(d.name);
  }
  EXPECT_EQ(names.front(), "team.session.create");
  EXPECT_EQ(names.back(), "team.blocker.raise");
  // Lists the tools marked as not mutating, in catalogue order. Flipping the flag of any tool in
  // the catalogue breaks this comparison.
  EXPECT_EQ(read_only, (std::vector<std::string>{"team.session.get", "team.session.list", "team.members.list",
                                                 "team.member.match", "team.task.list"}));
  const Json listed = team_tool_descriptors_value();
  ASSERT_EQ(listed.size(), 16u);
  // Compares the whole text of one entry, so its description, its flag and the sorted key order
  // are all fixed by this line.
  EXPECT_EQ(listed[0].dump(),
            R"({"description":"Create a Dezavevav collaboration project for internal runtime members.","mutating":true,"name":"team.session.create"})");

  // Every described tool and the five undescribed actions are understood: with an empty
  // payload none of them answers "unsupported".
  TeamToolsTeam team;
  // These five run but are not in the catalogue. Adding them to the sixteen names gives the
  // twenty-one actions that the loop below calls.
  for (const std::string action : {"team.message.read", "team.message.history", "team.mailbox.cleanup",
                                   "team.report.list", "team.task.move"}) {
    names.push_back(action);
  }
  for (const auto& action : names) {
    auto answer = execute_team_tool(team.store, action, Json::object());
    // Some actions succeed with an empty payload, team.session.create for one, so a success is
    // accepted and an error is judged only by its text.
    if (!answer) {
      EXPECT_EQ(answer.error().message().find("unsupported"), std::string::npos) << action;
    }
  }
  // Names are matched whole and untrimmed: another case, a space at either end, a bare prefix and
  // a missing last letter are all refused. The message keeps the spaces too.
  for (const char* action : {"team.task.MOVE", " team.task.move", "team.task.move ", "team.task", "team.session.lis"}) {
    EXPECT_EQ(execute_team_tool(team.store, action, Json::object()).error().message(),
              std::string("unsupported team tool action: ") + action);
  }
}

TEST(TeamToolActions, SessionCreateAnswersTheSessionWithItsOwnCoordinator) {
  // The second payload names a coordinator from elsewhere. The checks below show that this id is
  // not kept: the session gets a member of its own as coordinator. A null payload is accepted as
  // well.
  for (const Json& payload : {Json{{"objective", "写一篇稿子"}}, Json{{"coordinatorMemberId", "collab-member-elsewhere"}},
                              Json(nullptr)}) {
    store::AppStore store;
    auto created = execute_team_tool(store, "team.session.create", payload);
    ASSERT_TRUE(created) << payload << created.error();
    ASSERT_EQ(store.collab_sessions.size(), 1u);
    // The coordinator's id must already be in the stored session when the answer is made,
    // otherwise the two would differ.
    EXPECT_EQ(*created, write_record_value(store.collab_sessions[0]));
    ASSERT_TRUE((*created)["coordinatorMemberId"].is_string()) << payload;
    // The store began empty, so the single member can only be the coordinator that the action
    // added.
    ASSERT_EQ(store.collab_members.size(), 1u);
    EXPECT_EQ((*created)["coordinatorMemberId"], store.collab_members[0].id);
    EXPECT_EQ(store.collab_members[0].session_id, store.collab_sessions[0].id);
  }
  // Nothing is required: a goal that is no text, or arguments that are no object, leave
  // the default objective.
  for (const Json& payload : {Json::array(), Json{{"goal", 1}}}) {
    store::AppStore store;
    auto created = execute_team_tool(store, "team.session.create", payload);
    ASSERT_TRUE(created) << payload << created.error();
    // The number sent as "goal" is ignored and not turned into text.
    EXPECT_EQ((*created)["objective"], "协作任务") << payload;
  }
}

TEST(TeamToolActions, SessionGetAndListReadEverySession) {
  TeamToolsTeam team;
  // A session that does not exist is answered with null, while a blank id is refused as missing.
  EXPECT_EQ(execute_team_tool(team.store, "team.session.get", Json{{"sessionId", "nobody"}}), Json(nullptr));
  EXPECT_EQ(execute_team_tool(team.store, "team.session.get", Json{{"sessionId", "  "}}).error().message(), "缺少 sessionId");
  // Makes m0 to m101 with rising times, two more than the snapshot returns. The two oldest, m0 and
  // m1, drop out, so the list starts at m2 and runs from oldest to newest.
  for (int i = 0; i < 102; ++i) {
    team.store.collab_mailbox_messages.push_back(
        team_tools_message("m" + std::to_string(i), team.session_id, team.lead_id, team.writer_id, 1000 + i, std::nullopt));
  }
  auto snapshot = execute_team_tool(team.store, "team.session.get", Json{{"sessionId", team.session_id}});
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ((*snapshot)["session"]["id"], team.session_id);
  EXPECT_EQ((*snapshot)["members"].size(), 2u);
  ASSERT_EQ((*snapshot)["mailbox"].size(), 100u) << "only the newest 100 messages";
  EXPECT_EQ((*snapshot)["mailbox"][0]["id"], "m2");

  // Most recently changed first; equal times keep store order; every owner is listed.
  store::AppStore store;
  // The times are chosen to include a tie: b at 9 and d at 7 lead, then a and c share 5 and stay
  // in the order in which they were stored.
  for (const auto& [id, owner, updated] : {std::tuple{"a", "chat-1", 5}, std::tuple{"b", "chat-2", 9},
                                           std::tuple{"c", "chat-1", 5}, std::tuple{"d", "chat-3", 7}}) {
    runtime_records::CollabSessionRecord session;
    session.id = id;
    session.owner_session_id = owner;
    session.updated_at = updated;
    store.collab_sessions.push_back(session);
  }
  auto listed = execute_team_tool(store, "team.session.list", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> order;
  for (const auto& session : *listed) order.push_back(session["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "a", "c"}));
  // The first session listed is b, which is the second one in the store.
  EXPECT_EQ((*listed)[0], write_record_value(store.collab_sessions[1]));
}

TEST(TeamToolActions, HistoryAndReportListHonourOnlyWholeNonNegativeLimits) {
  TeamToolsTeam team;
  // Five messages: to, from and not touching the writer; some read.
  auto& mailbox = team.store.collab_mailbox_messages;
  // From the writer's side m1 and m5 are received and already read, m4 is received and unread, and
  // m2 is sent by the writer and unread. m3 goes to the lead without a sender and does not touch
  // the writer.
  mailbox.push_back(team_tools_message("m1", team.session_id, team.lead_id, team.writer_id, 10, 11));
  mailbox.push_back(team_tools_message("m2", team.session_id, team.writer_id, team.lead_id, 20, std::nullopt));
  mailbox.push_back(team_tools_message("m3", team.session_id, std::nullopt, team.lead_id, 30, std::nullopt));
  mailbox.push_back(team_tools_message("m4", team.session_id, team.lead_id, team.writer_id, 40, std::nullopt));
  mailbox.push_back(team_tools_message("m5", team.session_id, std::nullopt, team.writer_id, 50, 51));
  for (int i = 0; i < 5; ++i) {
    runtime_records::CollabProgressReportRecord report;
    report.id = "r" + std::to_string(i + 1);
    report.session_id = team.session_id;
    // Even values of i go to the writer, so r1, r3 and r5 are the writer's reports and r2 and r4
    // the lead's.
    report.member_id = i % 2 == 0 ? team.writer_id : team.lead_id;
    report.created_at = 100 + i;
    team.store.collab_progress_reports.push_back(report);
  }
  // Reduces a list of records to its ids in the given order, so that the comparisons below check
  // selection and order together.
  const auto ids = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["id"]);
    return out;
  };
  const std::vector<std::string> all_messages = {"m1", "m2", "m3", "m4", "m5"};
  const std::vector<std::string> all_reports = {"r1", "r2", "r3", "r4", "r5"};
  // Only a whole number of zero or more is a limit; any other is none.
  for (const Json& limit : {Json(0), Json(nullptr), Json(-1), Json(2.5), Json("10")}) {
    // Zero, null, a negative number, a fraction and a numeric string all return the full list of
    // five; none of them is an error or gives an empty list.
    const Json payload = {{"sessionId", team.session_id}, {"limit", limit}};
    EXPECT_EQ(ids(*execute_team_tool(team.store, "team.message.history", payload)), all_messages) << limit;
    EXPECT_EQ(ids(*execute_team_tool(team.store, "team.report.list", payload)), all_reports) << limit;
  }
  // A limit takes the newest entries but keeps them oldest first: three of five gives the third,
  // fourth and fifth.
  const Json three = {{"sessionId", team.session_id}, {"limit", 3}};
  EXPECT_EQ(ids(*execute_team_tool(team.store, "team.message.history", three)),
            (std::vector<std::string>{"m3", "m4", "m5"}));
  EXPECT_EQ(ids(*execute_team_tool(team.store, "team.report.list", three)), (std::vector<std::string>{"r3", "r4", "r5"}));
  // For messages the member may be sender or receiver, so m2 is included and only m3 is left out.
  EXPECT_EQ(ids(*execute_team_tool(team.store, "team.message.history",
                                   Json{{"sessionId", team.session_id}, {"memberId", team.writer_id}})),
            (std::vector<std::string>{"m1", "m2", "m4", "m5"}));
  // For reports the member is the one the report belongs to, which leaves r2 and r4 for the lead.
  EXPECT_EQ(ids(*execute_team_tool(team.store, "team.report.list",
                                   Json{{"sessionId", team.session_id}, {"memberId", team.lead_id}})),
            (std::vector<std::string>{"r2", "r4"}));
  EXPECT_EQ(execute_team_tool(team.store, "team.report.list", Json::object()).error().message(), "缺少 sessionId");
  EXPECT_EQ(execute_team_tool(team.store, "team.message.history", Json{{"sessionId", ""}}).error().message(), "缺少 sessionId");
  // Has to run before the read action below, which changes exactly these two messages.
  for (const auto& message : mailbox) {
    if (message.id == "m2" || message.id == "m4") {
      EXPECT_FALSE(message.read_at) << "history marks nothing read";
    }
  }

  // Reading the mailbox marks what it answers.
  auto read = execute_team_tool(team.store, "team.message.read",
                                Json{{"sessionId", team.session_id}, {"memberId", team.writer_id}});
  ASSERT_TRUE(read) << read.error();
  // Only unread messages are answered, so m1 and m5 are absent. m2 is included although the writer
  // sent it, which shows that reading covers both directions, as the history does.
  EXPECT_EQ(ids(*read), (std::vector<std::string>{"m2", "m4"}));
  // m2 and m4 stand at indices 1 and 3 of the mailbox, and both now carry a read time.
  EXPECT_TRUE(mailbox[1].read_at && mailbox[3].read_at);
  EXPECT_EQ(execute_team_tool(team.store, "team.message.read", Json{{"sessionId", "gone"}}).error().message(), "协作会话不存在");
}

TEST(TeamToolActions, MailboxCleanupKeepsFiveHundredReadMessagesUnlessToldOtherwise) {
  TeamToolsTeam team;
  const std::int64_t long_ago = 1000;  // read far more than a week ago
  // All 503 messages have been read and differ only in creation time, from 100 to 602, so age
  // alone decides which go. The cleanups below work on the same store one after another, and each
  // count depends on the calls before it.
  for (int i = 0; i < 503; ++i) {
    team.store.collab_mailbox_messages.push_back(team_tools_message("m" + std::to_string(i), team.session_id,
                                                                    std::nullopt, team.writer_id, 100 + i, long_ago));
  }
  // A count below zero is none: the cleanup keeps its 500.
  EXPECT_EQ(execute_team_tool(team.store, "team.mailbox.cleanup", Json{{"sessionId", team.session_id}, {"keepLatestRead", -5}}),
            Json({{"removed", 3}}));
  // The call before removed 3 of 503 and left 500, so the default finds nothing more to remove.
  EXPECT_EQ(execute_team_tool(team.store, "team.mailbox.cleanup", Json{{"sessionId", team.session_id}}),
            Json({{"removed", 0}}));
  ASSERT_EQ(team.store.collab_mailbox_messages.size(), 500u);
  EXPECT_EQ(team.store.collab_mailbox_messages.front().id, "m3") << "the oldest read messages went";
  // Sent as 0, the count still leaves one message: 499 of the 500 are removed.
  EXPECT_EQ(execute_team_tool(team.store, "team.mailbox.cleanup", Json{{"sessionId", team.session_id}, {"keepLatestRead", 0}}),
            Json({{"removed", 499}}));
  EXPECT_EQ(execute_team_tool(team.store, "team.mailbox.cleanup", Json{{"keepLatestRead", 0}}).error().message(), "缺少 sessionId");
}

TEST(TeamToolActions, SpawnAndCreateTaskAnswerTheNewRecords) {
  TeamToolsTeam team;
  // A display name is enough besides the session id; no role is sent.
  auto spawned = execute_team_tool(team.store, "team.member.spawn",
                                   Json{{"sessionId", team.session_id}, {"displayName", "Critic"}});
  ASSERT_TRUE(spawned) << spawned.error();
  // The new member is appended, so it is the last one in the store, after the lead and the writer.
  EXPECT_EQ(*spawned, write_record_value(team.store.collab_members.back()));
  EXPECT_EQ(execute_team_tool(team.store, "team.member.spawn", Json::object()).error().message(), "缺少 sessionId");

  auto task = execute_team_tool(team.store, "team.task.create",
                                Json{{"sessionId", team.session_id}, {"memberId", team.writer_id}, {"title", "初稿"}});
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(*task, write_record_value(team.store.collab_tasks.back()));
  EXPECT_EQ((*task)["title"], "初稿");
  // As with sending a message, creating a task needs a session that exists.
  EXPECT_EQ(execute_team_tool(team.store, "team.task.create", Json{{"sessionId", "gone"}}).error().message(), "协作会话不存在");
}

TEST(TeamToolActions, TaskMovePassesOnlyTheIdAndTheStatus) {
  TeamToolsTeam team;
  // Keeps the task as it was when created, so that the stored record can be compared with it after
  // the move.
  const auto task = collab_runtime::create_collab_task(team.store, {.session_id = team.session_id});
  ASSERT_TRUE(task) << task.error();
  // The task id is checked before the status: with both missing, or only the status given, the
  // error names taskId. The status is reported once an id is there, and whether the task exists is
  // settled after that.
  EXPECT_EQ(execute_team_tool(team.store, "team.task.move", Json::object()).error().message(), "缺少 taskId");
  EXPECT_EQ(execute_team_tool(team.store, "team.task.move", Json{{"status", "claimed"}}).error().message(), "缺少 taskId");
  EXPECT_EQ(execute_team_tool(team.store, "team.task.move", Json{{"taskId", task->id}}).error().message(), "缺少 status");
  EXPECT_EQ(execute_team_tool(team.store, "team.task.move", Json{{"taskId", "nope"}, {"status", "claimed"}}).error().message(),
            "协作任务不存在");

  // A move takes nothing but the id and the status: anything more is refused, naming it.
  EXPECT_EQ(team.store.collab_tasks[0].status, task->status);
  // Both values are sent with spaces around them and are trimmed: the task is found and the stored
  // status is the bare "claimed".
  auto moved =
      execute_team_tool(team.store, "team.task.move", Json{{"taskId", " " + task->id + " "}, {"status", " claimed "}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["status"], "claimed");
  EXPECT_EQ(*moved, write_record_value(team.store.collab_tasks[0]));
  const auto& stored = team.store.collab_tasks[0];
  // These fields must equal their values from before the move, which shows that nothing but the
  // status was written over.
  EXPECT_EQ(stored.title, task->title);
  EXPECT_EQ(stored.result_summary, task->result_summary);
  EXPECT_EQ(stored.member_id, task->member_id);

  // Calls the board function directly, without the tool layer. It refuses the same step back from
  // "claimed" with the same message, so the rule holds on both paths.
  EXPECT_EQ(team_task_board::team_task_move(team.store, task->id, "todo").error().message(), "非法任务状态变更：claimed -> todo");
}

}  // namespace
}  // namespace vantor::runtime::subagents::team_tools
