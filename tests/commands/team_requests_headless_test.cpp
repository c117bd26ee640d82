// The review docket, team session, member, list, guided creation, task panel and team tool
// channels read their requests once, through the real program: a value of another kind
// counts as missing, so an id or a name of another kind gets the channel's own refusal and
// changes nothing on disk, and any other field takes its default; what the page and the
// program's own callers send is served. The model's team tool arguments read the same.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string file_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a refused call must leave as it was: the saved team records, and the journal of
// changes saved since the store file was last written whole.
Json saved_team_records(const fs::path& state_file) {
  const Json saved = Json::parse(file_text(state_file));
  Json records = Json::object();
  for (const char* key :
       {"reviewDockets", "reviewDecisions", "collabMailboxMessages", "collabTasks", "collabSessions", "collabMembers"}) {
    records[key] = saved.value(key, Json::array());
  }
  for (const char* journal : {"vantor-state.journal.jsonl", "vantor-state.journal.next.jsonl"}) {
    records[journal] = file_text(state_file.parent_path() / journal);
  }
  return records;
}

TEST(TeamRequestsHeadless, ValuesOfAnotherKindReadAsMissing) {
  vantor::testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  vantor::testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  const Json session = invoke("collab:sessions:create", {{"runtimeMode", "team"}, {"title", "T"}})["ok"]["id"];
  ASSERT_TRUE(session.is_string());
  const Json member = invoke("team-runtime:add-member", {{"sessionId", session}, {"displayName", "W"}})["ok"]["id"];
  ASSERT_TRUE(member.is_string());
  ASSERT_TRUE(invoke("team-runtime:send-message", {{"sessionId", session}, {"toMemberId", member}, {"body", "hi"}})
                  .contains("ok"));
  // As the page's end-to-end check raises one.
  const Json docket = invoke("review:dockets:create", {{"sessionId", session},
                                                       {"title", "Approve"},
                                                       {"summary", "  check it  "},
                                                       {"proposedAction", {{"kind", "agent_approval"}}}})["ok"];
  ASSERT_TRUE(docket.is_object()) << docket;
  EXPECT_EQ(docket["summary"], "check it");
  const Json docket_id = docket["id"];
  const Json before = saved_team_records(state_file);

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // An id or a name of another kind, or a payload that is no object, is a missing one:
  // the channel's own refusal, and nothing written.
  const std::vector<Case> refused = {
      {"review:dockets:decide", {{"docketId", docket_id}, {"decision", true}}, "缺少 decision"},
      {"review:dockets:archive", {{"docketId", 7}}, "缺少 docketId"},
      {"review:dockets:get", Json::array({docket_id}), "缺少 docketId"},
      {"team-runtime:archive-session", {{"sessionId", 5}}, "缺少 sessionId"},
      {"team-runtime:get-session", Json("s"), "缺少 sessionId"},
      {"team-runtime:rename-member", {{"sessionId", session}, {"memberId", 5}, {"displayName", "X"}}, "缺少 memberId"},
      {"team-runtime:set-session-coordinator", {{"sessionId", session}, {"memberId", true}}, "缺少 memberId"},
      {"team-runtime:send-message", {{"sessionId", Json::array({session})}, {"body", "x"}}, "缺少 sessionId"},
      {"team-runtime:guide-create", {{"summary", "s"}, {"userConfirmedTeamPlan", "true"}},
       "TEAM_PLAN_CONFIRMATION_REQUIRED: 创建 team 前必须先向用户列出团队成员和分工，并等待用户明确确认。确认后再调用本动作，并传入 userConfirmedTeamPlan=true。"},
      {"team-runtime:execute-tool", {{"action", 5}}, "缺少 action"},
      {"team-runtime:execute-tool", Json::array({"team.session.list"}), "缺少 action"},
      {"team-runtime:execute-tool",
       {{"action", "team.task.move"}, {"payload", {{"taskId", 5}, {"status", "claimed"}}}},
       "缺少 taskId"},
      {"team-runtime:execute-tool",
       {{"action", "team.artifact.attach"}, {"payload", {{"sessionId", session}, {"taskId", "t"}, {"artifact", "x"}}}},
       "协作任务不存在或不属于该会话"},
      {"team-runtime:execute-mcp-tool", {{"toolName", true}}, "缺少 toolName"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }
  EXPECT_EQ(saved_team_records(state_file), before);

  // The page's shapes, and the mailbox read as the team tools make it.
  Json listed = invoke("review:dockets:list", {{"sessionId", session}});
  ASSERT_TRUE(listed.contains("ok")) << listed;
  ASSERT_EQ(listed["ok"].size(), 1u);
  EXPECT_EQ(listed["ok"][0]["status"], "pending");
  Json peeked = invoke("team-runtime:read-mailbox", {{"sessionId", session}, {"memberId", member}, {"markRead", false}});
  ASSERT_TRUE(peeked.contains("ok")) << peeked;
  ASSERT_EQ(peeked["ok"].size(), 1u);
  // The page's team lists, a snapshot, the task panel and the team tools as the workflow
  // tool and the team server call them.
  for (const char* channel : {"team-runtime:list-members", "team-runtime:list-messages", "team-runtime:list-tasks"}) {
    Json answer = invoke(channel, {{"sessionId", session}});
    ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_array()) << channel << answer;
  }
  Json snapshot = invoke("team-runtime:get-session", {{"sessionId", session}, {"mailboxLimit", 1}, {"reportLimit", 0}});
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot;
  EXPECT_EQ(snapshot["ok"]["session"]["id"], session);
  Json panel = invoke("task-panel:list", {{"limit", 5}});
  ASSERT_TRUE(panel.contains("ok")) << panel;
  EXPECT_EQ(panel["ok"]["count"], 1);
  Json members = invoke("team-runtime:execute-tool", {{"action", "team.members.list"}, {"payload", {{"sessionId", session}}}});
  ASSERT_TRUE(members.contains("ok")) << members;
  EXPECT_EQ(members["ok"].size(), 2u);
  Json tasks = invoke("team-runtime:execute-tool", {{"action", "team.task.list"}, {"sessionId", session}});
  ASSERT_TRUE(tasks.contains("ok")) << tasks;
  EXPECT_EQ(tasks["ok"], Json::array());
  Json history = invoke("team-runtime:execute-tool",
                        {{"action", "team.message.history"}, {"payload", {{"sessionId", session}, {"limit", 5}}}});
  ASSERT_TRUE(history.contains("ok")) << history;
  EXPECT_EQ(history["ok"].size(), 1u);
  Json matched = invoke("team-runtime:execute-tool",
                        {{"action", "team.member.match"}, {"payload", {{"sessionId", session}, {"objective", "写标题"}}}});
  ASSERT_TRUE(matched.contains("ok")) << matched;
  EXPECT_EQ(matched["ok"]["candidates"].size(), 2u);
  Json listed_by_mcp = invoke("team-runtime:execute-mcp-tool",
                              {{"toolName", "team_list_members"}, {"arguments", {{"sessionId", session}}}});
  ASSERT_TRUE(listed_by_mcp.contains("ok")) << listed_by_mcp;
  EXPECT_EQ(listed_by_mcp["ok"].size(), 2u);
  EXPECT_EQ(saved_team_records(state_file), before);
  Json decided = invoke("review:dockets:decide", {{"docketId", docket_id}, {"decision", "approve"}, {"comment", "ok"}});
  ASSERT_TRUE(decided.contains("ok")) << decided;
  EXPECT_EQ(decided["ok"]["decision"], "approved");
  EXPECT_EQ(decided["ok"]["comment"], "ok");
  Json read = invoke("team-runtime:read-mailbox", {{"sessionId", session}, {"memberId", member}});
  ASSERT_TRUE(read.contains("ok")) << read;
  EXPECT_EQ(read["ok"].size(), 1u);
  EXPECT_EQ(invoke("team-runtime:read-mailbox", {{"sessionId", session}, {"memberId", member}})["ok"], Json::array());
  EXPECT_EQ(invoke("review:dockets:list", {{"status", "approved"}, {"limit", 5}})["ok"].size(), 1u);
  // A session as the workflow tool creates one after the user confirmed the plan, and its
  // coordinator set by hand.
  Json made = invoke("team-runtime:create-session", {{"objective", "发布一期视频"}, {"userConfirmedTeamPlan", true}});
  ASSERT_TRUE(made.contains("ok")) << made;
  EXPECT_EQ(made["ok"]["objective"], "发布一期视频");
  Json led = invoke("team-runtime:set-session-coordinator", {{"sessionId", session}, {"memberId", member}});
  ASSERT_TRUE(led.contains("ok")) << led;
  EXPECT_EQ(led["ok"]["coordinatorMemberId"], member);
  Json renamed = invoke("team-runtime:rename-member", {{"sessionId", session}, {"memberId", member}, {"displayName", " Ann "}});
  ASSERT_TRUE(renamed.contains("ok")) << renamed;
  EXPECT_EQ(renamed["ok"]["displayName"], "Ann");
  Json off = invoke("team-runtime:shutdown-member", {{"sessionId", session}, {"memberId", member}, {"reason", "done"}});
  ASSERT_TRUE(off.contains("ok")) << off;
  EXPECT_EQ(off["ok"]["status"], "offline");
  Json reported = invoke("team-runtime:submit-report",
                         {{"sessionId", session}, {"memberId", member}, {"summary", " 进展 "}, {"nextSteps", {"写", ""}}});
  ASSERT_TRUE(reported.contains("ok")) << reported;
  EXPECT_EQ(reported["ok"]["summary"], "进展");
  EXPECT_EQ(reported["ok"]["nextSteps"], Json::array({"写"}));
  // A team as the workflow tool's guided creation plans it; the plan items may carry hints
  // the plan does not use.
  Json guided = invoke("team-runtime:guide-create",
                       {{"summary", "写一篇发布文章"},
                        {"name", "发布组"},
                        {"autoOpen", true},
                        {"userConfirmedTeamPlan", true},
                        {"members", {{{"displayName", "Ann"}, {"roleId", "writer"}, {"responsibility", "drafts"},
                                      {"tone", "dry"}}}},
                        {"tasks", {{{"title", "Draft"}, {"memberRoleId", "writer"}}}}});
  ASSERT_TRUE(guided.contains("ok")) << guided;
  EXPECT_EQ(guided["ok"]["name"], "发布组");
  EXPECT_EQ(guided["ok"]["memberCount"], 1);
  EXPECT_EQ(guided["ok"]["taskCount"], 1);
  EXPECT_EQ(guided["ok"]["unassignedTaskCount"], 0);
  Json cleaned = invoke("team-runtime:execute-tool", {{"action", "team.mailbox.cleanup"},
                                                   {"payload", {{"sessionId", session}, {"keepLatestRead", 10}}}});
  ASSERT_TRUE(cleaned.contains("ok")) << cleaned;
  EXPECT_EQ(cleaned["ok"]["removed"], 0);

  // A value of another kind beside a valid request is no value: each channel serves the
  // request with that field's default.
  struct Served {
    std::string channel;
    Json payload;
    std::string key;
    Json value;
  };
  const std::vector<Served> served = {
      {"review:dockets:create", {{"sessionId", session}, {"title", "T"}, {"summary", 5}}, "summary", "需要人工审批"},
      {"review:dockets:create", {{"title", "T"}, {"artifactRefs", "a.png"}}, "artifactRefs", Json::array()},
      {"collab:sessions:create", {{"runtimeMode", "team"}, {"metadata", "x"}}, "metadata", nullptr},
      {"team-runtime:create-session", {{"goal", 1}}, "objective", "协作任务"},
      {"team-runtime:create-session", Json::array({"x"}), "objective", "协作任务"},
      {"team-runtime:add-member", {{"sessionId", session}, {"displayName", "X"}, {"capabilities", "draw"}},
       "capabilities", Json::array()},
      {"team-runtime:submit-report", {{"sessionId", session}, {"memberId", member}, {"progressPercent", "50"}},
       "progressPercent", nullptr},
      {"team-runtime:execute-tool",
       {{"action", "team.blocker.raise"}, {"payload", {{"sessionId", session}, {"memberId", member}, {"blocker", 5}}}},
       "summary", "任务被阻塞"},
      // A blocker fills in only the keys the caller left out; one sent is read as a report
      // reads it, so blockers that are no list are none, and a status that is no text
      // is the report's default.
      {"team-runtime:execute-tool",
       {{"action", "team.blocker.raise"}, {"payload", {{"sessionId", session}, {"memberId", member}, {"blocker", "缺素材"}}}},
       "blockers", Json::array({"缺素材"})},
      {"team-runtime:execute-tool",
       {{"action", "team.blocker.raise"},
        {"payload", {{"sessionId", session}, {"memberId", member}, {"blocker", "缺素材"}, {"blockers", "a"}}}},
       "blockers", Json::array()},
      {"team-runtime:execute-tool",
       {{"action", "team.blocker.raise"},
        {"payload", {{"sessionId", session}, {"memberId", member}, {"blocker", "缺素材"}, {"status", 5}}}},
       "status", "reported"},
  };
  for (const Served& c : served) {
    const Json answer = invoke(c.channel, c.payload);
    ASSERT_TRUE(answer.contains("ok")) << c.channel << " " << c.payload << " answered " << answer;
    EXPECT_EQ(answer["ok"].value(c.key, Json()), c.value) << c.channel << " " << c.payload;
  }
  // Lists and reads take a limit or a flag of another kind as none.
  EXPECT_EQ(invoke("review:dockets:list", {{"sessionId", session}, {"limit", "5"}})["ok"].size(), 2u);
  EXPECT_EQ(invoke("team-runtime:list-messages", {{"sessionId", session}, {"unreadOnly", "yes"}})["ok"].size(), 1u);
  EXPECT_EQ(invoke("task-panel:list", {{"limit", "10"}})["ok"]["count"], 3);
  EXPECT_TRUE(invoke("team-runtime:execute-tool", {{"action", "team.mailbox.cleanup"}, {"sessionId", session},
                                                   {"keepLatestRead", "all"}})
                  .contains("ok"));
  EXPECT_EQ(invoke("team-runtime:execute-tool",
                   {{"action", "team.message.history"}, {"payload", {{"sessionId", session}, {"limit", -1}}}})["ok"]
                .size(),
            1u);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
