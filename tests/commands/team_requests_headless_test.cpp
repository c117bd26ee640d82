// The review docket, team session, member, list, guided creation, task panel and team tool
// channels read their requests once, through the real program: a field they do not take,
// or one of the wrong kind, is refused naming it and changes nothing on disk; what the
// page and the program's own callers send is served. The model's team tool arguments are
// requests too: the tool answers a refusal naming the field.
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

TEST(TeamRequestsHeadless, UnknownAndWrongTypedFieldsAreRefusedNamingTheField) {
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
  const std::vector<Case> refused = {
      {"review:dockets:create", {{"sessionId", session}, {"summary", 5}}, "请求参数 `summary` 应为文本"},
      {"review:dockets:create", {{"artifactRefs", "a.png"}}, "请求参数 `artifactRefs` 应为列表"},
      {"review:dockets:decide", {{"docketId", docket_id}, {"decision", true}}, "请求参数 `decision` 应为文本"},
      {"review:dockets:decide",
       {{"docketId", docket_id}, {"decision", "approve"}, {"patch", "x"}},
       "请求参数 `patch` 应为对象"},
      {"review:dockets:archive", {{"docketId", 7}}, "请求参数 `docketId` 应为文本"},
      {"review:dockets:list", {{"sessionId", session}, {"limit", "5"}}, "请求参数 `limit` 应为整数"},
      {"team-runtime:read-mailbox",
       {{"sessionId", session}, {"memberId", member}, {"markRead", "false"}},
       "请求参数 `markRead` 应为布尔值"},
      {"collab:sessions:create", {{"runtimeMode", "team"}, {"metadata", "x"}}, "请求参数 `metadata` 应为对象"},
      {"team-runtime:rename-member",
       {{"sessionId", session}, {"memberId", member}, {"displayName", 5}},
       "请求参数 `displayName` 应为文本"},
      {"team-runtime:get-session", {{"sessionId", session}, {"mailboxLimit", "5"}}, "请求参数 `mailboxLimit` 应为整数"},
      {"team-runtime:archive-session", {{"sessionId", 5}}, "请求参数 `sessionId` 应为文本"},
      {"team-runtime:list-messages", {{"sessionId", session}, {"unreadOnly", "yes"}}, "请求参数 `unreadOnly` 应为布尔值"},
      {"team-runtime:list-reports", {{"sessionId", session}, {"limit", 1.5}}, "请求参数 `limit` 应为整数"},
      {"task-panel:list", {{"limit", "10"}}, "请求参数 `limit` 应为整数"},
      {"team-runtime:guide-create",
       {{"summary", "s"}, {"userConfirmedTeamPlan", true}, {"members", "Ann"}},
       "请求参数 `members` 应为列表"},
      {"team-runtime:guide-create",
       {{"summary", "s"}, {"userConfirmedTeamPlan", true}, {"autoOpen", "yes"}},
       "请求参数 `autoOpen` 应为布尔值"},
      {"team-runtime:execute-tool", {{"action", 5}}, "请求参数 `action` 应为文本"},
      // The flat form: the tool's arguments beside the action.
      {"team-runtime:execute-tool",
       {{"action", "team.mailbox.cleanup"}, {"sessionId", session}, {"keepLatestRead", "all"}},
       "请求参数 `keepLatestRead` 应为非负整数"},
      {"team-runtime:execute-tool",
       {{"action", "team.task.move"}, {"payload", {{"taskId", 5}, {"status", "claimed"}}}},
       "请求参数 `taskId` 应为文本"},
      {"team-runtime:execute-tool",
       {{"action", "team.message.history"}, {"payload", {{"sessionId", session}, {"limit", -1}}}},
       "请求参数 `limit` 应为非负整数"},
      {"team-runtime:send-message", {{"sessionId", session}, {"body", 5}}, "请求参数 `body` 应为文本"},
      {"team-runtime:add-member",
       {{"sessionId", session}, {"displayName", "X"}, {"capabilities", "draw"}},
       "请求参数 `capabilities` 应为列表"},
      {"team-runtime:submit-report",
       {{"sessionId", session}, {"memberId", member}, {"progressPercent", "50"}},
       "请求参数 `progressPercent` 应为整数"},
      {"team-runtime:execute-tool",
       {{"action", "team.blocker.raise"}, {"payload", {{"sessionId", session}, {"memberId", member}, {"blocker", 5}}}},
       "请求参数 `blocker` 应为文本"},
      {"team-runtime:execute-tool",
       {{"action", "team.artifact.attach"}, {"payload", {{"sessionId", session}, {"taskId", "t"}, {"artifact", "x"}}}},
       "请求参数 `artifact` 应为对象"},
      {"team-runtime:execute-mcp-tool", {{"toolName", true}}, "请求参数 `toolName` 应为文本"},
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
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
