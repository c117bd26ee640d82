// The team task channels (create, update, the life-cycle moves, retry, pin) read their
// requests once, through the real program: the shapes the workflow tool, the board's
// router, the model's team tools and the team server send are still served, with their
// older spellings, trimming and defaults; a value of another kind counts as missing, so
// it takes its default or, for a task's id, the channel's own refusal, which writes nothing.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

using namespace std::chrono_literals;

TEST(TeamTaskRequestsHeadless, CallersShapesAreServedAndValuesOfAnotherKindReadAsMissing) {
  testing::TempHome home;
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  auto ok = [&](const std::string& channel, const Json& payload) {
    const Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << " " << payload << " answered " << answer;
    return answer.value("ok", Json());
  };
  const Json session = ok("collab:sessions:create", {{"runtimeMode", "team"}, {"title", "T"}})["id"];
  ASSERT_TRUE(session.is_string());
  const Json writer = ok("team-runtime:add-member", {{"sessionId", session}, {"displayName", "W"}})["id"];
  const Json reviewer = ok("team-runtime:add-member", {{"sessionId", session}, {"displayName", "R"}})["id"];
  ASSERT_TRUE(writer.is_string() && reviewer.is_string());

  // The board's router and the workflow tool's "team create-task".
  const Json script = ok("collab:tasks:create", {{"sessionId", session}, {"title", "写脚本"}});
  EXPECT_EQ(script["status"], "todo");
  EXPECT_EQ(script["objective"], "执行协作任务");
  const Json script_id = script["id"];
  const Json cut = ok("team-runtime:create-task", {{"sessionId", " " + session.get<std::string>() + " "},
                                                  {"title", " 剪辑 "},
                                                  {"objective", "剪成片"},
                                                  {"memberId", writer},
                                                  {"reviewerMemberId", reviewer},
                                                  {"priority", 5},
                                                  {"dependsOnTaskIds", Json::array({script_id, " "})},
                                                  {"taskType", "edit"},
                                                  {"metadata", {{"source", "cli"}}}});
  EXPECT_EQ(cut["title"], "剪辑");
  EXPECT_EQ(cut["description"], "剪成片");
  EXPECT_EQ(cut["priority"], 5);
  EXPECT_EQ(cut["dependsOnTaskIds"], Json::array({script_id}));
  EXPECT_EQ(cut["metadata"], (Json{{"source", "cli"}}));
  const Json cut_id = cut["id"];
  // The older spelling of the objective, and a task that may be tried twice.
  const Json voice = ok("team-runtime:create-task", {{"sessionId", session}, {"goal", "配音"}, {"maxAttempts", 2}});
  EXPECT_EQ(voice["objective"], "配音");
  EXPECT_EQ(voice["title"], "配音");
  const Json voice_id = voice["id"];
  // The model's team tool, wrapped and flat.
  const Json tooled = ok("team-runtime:execute-tool", {{"action", "team.task.create"},
                                                      {"payload", {{"sessionId", session}, {"title", "工具任务"}, {"memberId", writer}}}});
  EXPECT_EQ(tooled["memberId"], writer);
  const Json tooled_id = tooled["id"];
  const Json flat = ok("team-runtime:execute-tool", {{"action", "team.task.update"}, {"taskId", tooled_id}, {"title", " 工具任务二 "}});
  EXPECT_EQ(flat["title"], "工具任务二");

  const testing::FolderSnapshotOptions files{.skip = testing::program_background_write};
  const testing::FolderSnapshot before = testing::folder_snapshot(home.root(), files);
  const Json tasks_before = ok("team-runtime:list-tasks", {{"sessionId", session}});
  ASSERT_EQ(tasks_before.size(), 4u) << tasks_before;
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // An id of another kind, or a payload that is no object, is a missing id: the channel's
  // own refusal, and nothing written.
  const std::vector<Case> refused = {
      {"collab:tasks:create", Json::array({"x"}), "缺少 sessionId"},
      {"team-runtime:create-task", {{"sessionId", 5}, {"title", "x"}}, "缺少 sessionId"},
      {"team-runtime:update-task", cut_id, "缺少 taskId"},
      {"collab:tasks:update", {{"taskId", 5}, {"title", "x"}}, "缺少 taskId"},
      {"team-runtime:start-task", {{"taskId", true}}, "缺少 taskId"},
      {"team-runtime:retry-task", {{"taskId", Json::array({voice_id})}}, "缺少 taskId"},
      {"team-runtime:pin-task-session", {{"taskId", cut_id}, {"agentSessionId", 9}}, "缺少 sessionResumeId 或 workDir"},
      {"team-runtime:execute-tool", {{"action", "team.task.update"}, {"payload", {{"taskId", 3}, {"status", "claimed"}}}},
       "缺少 taskId"},
      {"team-runtime:execute-mcp-tool", {{"toolName", 5}}, "缺少 toolName"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(home.root(), files)), std::vector<std::string>{});
  EXPECT_EQ(ok("team-runtime:list-tasks", {{"sessionId", session}}), tasks_before);

  // A value of another kind beside a valid request is no value: the field takes its
  // default, a list keeps its ids, and a text that may be cleared is cleared.
  struct Served {
    std::string channel;
    Json payload;
    std::string key;
    Json value;
  };
  const Json spare = ok("collab:tasks:create", {{"sessionId", session}, {"title", "备用"}, {"memberId", writer}});
  const std::vector<Served> served = {
      {"collab:tasks:create", {{"sessionId", session}, {"priority", "urgent"}}, "priority", 0},
      {"team-runtime:create-task", {{"sessionId", session}, {"dependsOnTaskIds", script_id}}, "dependsOnTaskIds", Json::array()},
      {"team-runtime:create-task", {{"sessionId", session}, {"dependsOnTaskIds", Json::array({script_id, 5})}},
       "dependsOnTaskIds", Json::array({script_id})},
      {"team-runtime:create-task", {{"sessionId", session}, {"metadata", "cli"}}, "metadata", nullptr},
      {"team-runtime:create-task", {{"sessionId", session}, {"dueAt", 1.5}}, "dueAt", nullptr},
      {"team-runtime:create-task", {{"sessionId", session}, {"goal", 1}}, "objective", "执行协作任务"},
      {"collab:tasks:update", {{"taskId", spare["id"]}, {"progressPercent", 50.5}}, "progressPercent", nullptr},
      {"team-runtime:update-task", {{"taskId", spare["id"]}, {"artifacts", {{"name", "a"}}}}, "artifacts", Json::array()},
      {"team-runtime:update-task", {{"taskId", spare["id"]}, {"status", 3}}, "status", spare["status"]},
      {"team-runtime:update-task", {{"taskId", spare["id"]}, {"memberId", 5}}, "memberId", nullptr},
      {"team-runtime:execute-mcp-tool",
       {{"toolName", "team_update_work_item"}, {"arguments", {{"taskId", spare["id"]}, {"progressPercent", "50"}}}},
       "progressPercent", nullptr},
  };
  for (const Served& c : served) {
    const Json answer = ok(c.channel, c.payload);
    EXPECT_EQ(answer.value(c.key, Json()), c.value) << c.channel << " " << c.payload << " answered " << answer;
  }

  // The workflow tool's "team update-task": a member sent as null is taken off the task.
  const Json unassigned = ok("team-runtime:update-task", {{"taskId", tooled_id}, {"status", "claimed"}, {"memberId", nullptr}});
  EXPECT_EQ(unassigned["status"], "claimed");
  EXPECT_EQ(unassigned.value("memberId", Json()), Json());
  // The team server's update and claim.
  const Json progressed = ok("team-runtime:execute-mcp-tool",
                             {{"toolName", "team_update_work_item"},
                              {"arguments", {{"taskId", voice_id},
                                             {"progressPercent", 130},
                                             {"resultSummary", " 一半 "},
                                             {"blockedByTaskIds", Json::array({" ", script_id})},
                                             {"artifacts", Json::array({Json{{"name", "a.wav"}}})},
                                             {"metadata", {{"take", 1}}}}}});
  EXPECT_EQ(progressed["progressPercent"], 100);
  EXPECT_EQ(progressed["resultSummary"], "一半");
  EXPECT_EQ(progressed["blockedByTaskIds"], Json::array({script_id}));
  EXPECT_EQ(progressed["artifacts"], Json::array({Json{{"name", "a.wav"}}}));
  const Json claimed_by_server = ok("team-runtime:execute-mcp-tool",
                                    {{"toolName", "team_claim_work_item"}, {"arguments", {{"taskId", tooled_id}, {"memberId", reviewer}}}});
  EXPECT_EQ(claimed_by_server["status"], "running");
  EXPECT_EQ(claimed_by_server["memberId"], reviewer);

  // A task's life as a member's runtime drives it; its dependent is promoted once it is done.
  const Json claimed = ok("team-runtime:claim-task", {{"taskId", script_id}, {"memberId", writer}, {"leaseExpiresAt", "soon"}});
  EXPECT_EQ(claimed["status"], "claimed");
  EXPECT_EQ(claimed["leaseOwner"], writer);
  EXPECT_EQ(ok("team-runtime:start-task", {{"taskId", script_id}, {"memberId", writer}})["status"], "running");
  const Json done = ok("team-runtime:complete-task", {{"taskId", script_id}, {"resultSummary", " posted "}});
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["resultSummary"], "posted");
  EXPECT_EQ(done.value("leaseOwner", Json()), Json());
  const Json reviewed = ok("team-runtime:wait-review-task", {{"taskId", cut_id}, {"metadata", {{"round", 1}}}});
  EXPECT_EQ(reviewed["status"], "waiting_for_review");
  EXPECT_EQ(reviewed["metadata"], (Json{{"round", 1}, {"source", "cli"}}));
  // A failure by its older spelling, the retry as a new attempt, and its cancellation.
  EXPECT_EQ(ok("team-runtime:start-task", {{"taskId", voice_id}})["status"], "running");
  const Json failed = ok("team-runtime:fail-task", {{"taskId", voice_id}, {"reason", "没声音"}});
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["failureReason"], "没声音");
  const Json retried = ok("team-runtime:retry-task", {{"taskId", voice_id}, {"metadata", {{"try", 2}}}, {"status", 1}});
  EXPECT_EQ(retried["status"], "queued");
  EXPECT_EQ(retried["attempt"], 2);
  EXPECT_EQ(retried["parentTaskId"], voice_id);
  EXPECT_EQ(retried["metadata"], (Json{{"take", 1}, {"try", 2}}));
  const Json cancelled = ok("team-runtime:cancel-task", {{"taskId", retried["id"]}});
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_EQ(cancelled["failureReason"], "cancelled");
  // The pin by the agent session's older name, and by a work folder alone.
  EXPECT_EQ(ok("team-runtime:pin-task-session", {{"taskId", cut_id}, {"agentSessionId", " agent-9 "}})["sessionResumeId"],
            "agent-9");
  const Json pinned = ok("team-runtime:pin-task-session", {{"taskId", cut_id}, {"workDir", "/w"}});
  EXPECT_EQ(pinned["workDir"], "/w");
  EXPECT_EQ(pinned["sessionResumeId"], "agent-9");
  EXPECT_EQ(invoke("team-runtime:pin-task-session", {{"taskId", cut_id}, {"workDir", " "}})["error"],
            "缺少 sessionResumeId 或 workDir");
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
