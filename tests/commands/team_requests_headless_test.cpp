// The review docket, team session and team mailbox channels read their requests once, through the real
// program: a field they do not take, or one of the wrong kind, is refused naming it and
// changes nothing on disk; what the page and the program's own callers send is served.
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
      {"team-runtime:create-review-docket",
       {{"summary", "s"}, {"timeoutMs", 1000}},
       "请求参数含有未知字段 `timeoutMs`"},
      {"review:dockets:create", {{"artifactRefs", "a.png"}}, "请求参数 `artifactRefs` 应为列表"},
      {"review:dockets:decide",
       {{"docketId", docket_id}, {"decision", "approve"}, {"note", "x"}},
       "请求参数含有未知字段 `note`"},
      {"review:dockets:decide", {{"docketId", docket_id}, {"decision", true}}, "请求参数 `decision` 应为文本"},
      {"review:dockets:decide",
       {{"docketId", docket_id}, {"decision", "approve"}, {"patch", "x"}},
       "请求参数 `patch` 应为对象"},
      {"review:dockets:skip", {{"docketId", docket_id}, {"reason", "later"}}, "请求参数含有未知字段 `reason`"},
      {"review:dockets:archive", {{"docketId", 7}}, "请求参数 `docketId` 应为文本"},
      {"review:dockets:get", {{"id", docket_id}}, "请求参数含有未知字段 `id`"},
      {"review:dockets:list", {{"sessionId", session}, {"limit", "5"}}, "请求参数 `limit` 应为整数"},
      {"team-runtime:read-mailbox",
       {{"sessionId", session}, {"memberId", member}, {"markRead", "false"}},
       "请求参数 `markRead` 应为布尔值"},
      {"team-runtime:read-mailbox", {{"session", session}}, "请求参数含有未知字段 `session`"},
      {"collab:sessions:create", {{"runtimeMode", "team"}, {"metadata", "x"}}, "请求参数 `metadata` 应为对象"},
      {"team-runtime:create-session",
       {{"objective", "o"}, {"userConfirmedTeamPlan", true}, {"members", Json::array()}},
       "请求参数含有未知字段 `members`"},
      {"team-runtime:set-session-coordinator",
       {{"sessionId", session}, {"memberId", member}, {"force", true}},
       "请求参数含有未知字段 `force`"},
      {"team-runtime:rename-member",
       {{"sessionId", session}, {"memberId", member}, {"displayName", 5}},
       "请求参数 `displayName` 应为文本"},
      {"team-runtime:shutdown-member",
       {{"sessionId", session}, {"memberId", member}, {"displayName", "Z"}},
       "请求参数含有未知字段 `displayName`"},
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
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
