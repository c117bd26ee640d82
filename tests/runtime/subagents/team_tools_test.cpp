#include "runtime/subagents/team_tools.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "runtime/collab_runtime/member_matching.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/tasks.h"
#include "runtime/types/collab.h"
#include "store/app_store.h"

namespace vantor::subagents::team_tools {
namespace {

// A session with two members, built through the real store operations.
struct TeamToolsTeam {
  AppStore store;
  std::string session_id;
  std::string lead_id;
  std::string writer_id;
  TeamToolsTeam() {
    session_id = collab_runtime::create_collab_session(store, Json{{"objective", "写一篇稿子"}}).id;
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
  EXPECT_EQ(execute_team_tool(team.store, "team.Members.list", Json{{"sessionId", team.session_id}}).error(),
            "unsupported team tool action: team.Members.list");
  EXPECT_EQ(execute_team_tool(team.store, "", Json::object()).error(), "unsupported team tool action: ");
  for (const char* action : {"team.members.list", "team.task.list"}) {
    for (const Json& payload : {Json::object(), Json{{"sessionId", "   "}}, Json{{"sessionId", 7}}, Json("s")}) {
      EXPECT_EQ(execute_team_tool(team.store, action, payload).error(), "缺少 sessionId") << action << payload;
    }
  }
  for (const Json& payload : {Json(), Json::array(), Json("blocked")}) {
    EXPECT_EQ(execute_team_tool(team.store, "team.blocker.raise", payload).error(), "blocker payload must be an object");
  }
}

TEST(TeamToolActions, MemberActionsAnswerTheRecordsAsJson) {
  TeamToolsTeam team;
  auto listed = execute_team_tool(team.store, "team.members.list", Json{{"sessionId", " " + team.session_id + " "}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], write_record_value(team.store.collab_members[0]));
  EXPECT_EQ((*listed)[1]["displayName"], "Writer");
  EXPECT_EQ(execute_team_tool(team.store, "team.members.list", Json{{"sessionId", "other"}}), Json::array());

  const Json match_payload = {{"sessionId", team.session_id}, {"objective", "写标题和正文"}, {"limit", 1}};
  EXPECT_EQ(execute_team_tool(team.store, "team.member.match", match_payload),
            collab_runtime::match_collab_members_for_task(team.store, match_payload));

  auto renamed = execute_team_tool(team.store, "team.member.rename",
                                   Json{{"sessionId", team.session_id}, {"memberId", team.writer_id}, {"displayName", "Editor"}});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ((*renamed)["displayName"], "Editor");
  EXPECT_EQ(*renamed, write_record_value(team.store.collab_members[1]));

  auto stopped = execute_team_tool(team.store, "team.member.shutdown",
                                   Json{{"sessionId", team.session_id}, {"memberId", team.writer_id}, {"reason", "done"}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, write_record_value(team.store.collab_members[1]));

  // The store operation's own error text comes back unchanged.
  EXPECT_EQ(execute_team_tool(team.store, "team.member.rename",
                              Json{{"sessionId", team.session_id}, {"memberId", "nobody"}, {"displayName", "X"}})
                .error(),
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
  ASSERT_EQ(team.store.collab_mailbox_messages.size(), 1u);
  EXPECT_EQ(*sent, write_record_value(team.store.collab_mailbox_messages[0]));
  EXPECT_EQ((*sent)["body"], "请开始");
  EXPECT_EQ(execute_team_tool(team.store, "team.message.send", Json{{"sessionId", "missing"}}).error(), "协作会话不存在");
}

TEST(TeamToolActions, TaskActionsAnswerTheTasksAsJson) {
  TeamToolsTeam team;
  const auto low = collab_runtime::create_collab_task(team.store, Json{{"sessionId", team.session_id}, {"priority", 1}});
  const auto high = collab_runtime::create_collab_task(team.store, Json{{"sessionId", team.session_id}, {"priority", 9}});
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
  EXPECT_EQ(execute_team_tool(team.store, "team.task.update", Json{{"taskId", low->id}, {"status", "todo"}}).error(),
            "非法任务状态变更：claimed -> todo");
}

TEST(TeamToolActions, ReportActionsAnswerTheStoredRecords) {
  TeamToolsTeam team;
  const std::string task_id =
      collab_runtime::create_collab_task(team.store, Json{{"sessionId", team.session_id}, {"memberId", team.writer_id}})->id;
  const Json who = {{"sessionId", team.session_id}, {"memberId", team.writer_id}, {"taskId", task_id}};

  Json progress = who;
  progress["summary"] = "写完一半";
  auto submitted = execute_team_tool(team.store, "team.report.submit", progress);
  ASSERT_TRUE(submitted) << submitted.error();
  EXPECT_EQ(*submitted, write_record_value(team.store.collab_progress_reports.back()));
  EXPECT_EQ((*submitted)["summary"], "写完一半");

  Json artifact = who;
  artifact["artifact"] = {{"path", "draft.md"}};
  auto attached = execute_team_tool(team.store, "team.artifact.attach", artifact);
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ(*attached, write_record_value(team.store.collab_progress_reports.back()));
  EXPECT_EQ((*attached)["reportType"], "artifact");

  auto requested = execute_team_tool(team.store, "team.report.request",
                                     Json{{"sessionId", team.session_id}, {"toMemberId", team.writer_id}});
  ASSERT_TRUE(requested) << requested.error();
  EXPECT_EQ(*requested, write_record_value(team.store.collab_mailbox_messages.back()));

  EXPECT_EQ(execute_team_tool(team.store, "team.report.submit", Json{{"sessionId", team.session_id}}).error(),
            "缺少 memberId");
}

TEST(TeamToolActions, BlockerReportsFillOnlyWhatTheCallerLeftOut) {
  struct Case {
    Json extra;
    std::string status, report_type, summary;
    Json blockers;
  };
  const std::vector<Case> cases = {
      {Json{{"blocker", "  缺素材  "}, {"summary", "其他"}}, "blocked", "blocker", "其他", Json::array({"缺素材"})},
      {Json{{"blocker", "   "}, {"summary", " 等审批 "}}, "blocked", "blocker", "等审批", Json::array({"等审批"})},
      {Json::object(), "blocked", "blocker", "任务被阻塞", Json::array({"任务被阻塞"})},
      {Json{{"blocker", 5}, {"status", "running"}, {"reportType", "periodic"}, {"blockers", {"a", "b"}}},
       "running", "periodic", "任务被阻塞", Json::array({"a", "b"})},
  };
  for (const auto& c : cases) {
    TeamToolsTeam team;
    const std::string task_id =
        collab_runtime::create_collab_task(team.store, Json{{"sessionId", team.session_id}, {"memberId", team.writer_id}})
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
  EXPECT_EQ(execute_team_tool(team.store, "team.blocker.raise", Json{{"sessionId", team.session_id}}).error(),
            "缺少 memberId");
  EXPECT_TRUE(team.store.collab_progress_reports.empty());
}

}  // namespace
}  // namespace vantor::subagents::team_tools
