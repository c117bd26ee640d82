/*
 * Walks one guided team through its life in the real program: a refused plan, a confirmed one, a
 * task started and completed, and the panel that lists the results. Each step is checked by its
 * answer, and the changes also by the collaboration events, which are read as a growing list. The
 * steps build on each other, so their order matters.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::shell {
namespace team_runtime_headless_test {

// The program as the front end sees it: channel calls in, answers and events out.
struct HeadlessTeam {
  // The home is declared before the child because the child is built from it; members are
  // destroyed in reverse, so the child also goes first.
  testing::TempHome home;
  testing::HeadlessChild child{home};
  int next_id = 1;

  Json invoke(const std::string& channel, Json payload = Json::object()) {
    return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", std::move(payload)}},
                         std::chrono::seconds(30));
  }
  // For calls that should succeed. A failure is recorded with the channel's name and null is
  // returned, so the test carries on instead of stopping here.
  Json ok(const std::string& channel, Json payload = Json::object()) {
    Json answer = invoke(channel, std::move(payload));
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }
  // The collaboration change events seen so far: [eventType, payload].
  std::vector<std::pair<std::string, Json>> collab_changes() const {
    // Built afresh from all events on each call, so sizes taken at two moments can be compared.
    std::vector<std::pair<std::string, Json>> changes;
    for (const Json& line : child.events()) {
      // The payload must be an object before `value` is used on it, since that call throws on
      // other kinds.
      if (line.value("event", "") != "runtime:event" || !line["payload"].is_object()) continue;
      const std::string type = line["payload"].value("eventType", "");
      if (type.starts_with("runtime:collab-")) changes.emplace_back(type, line["payload"]["payload"]);
    }
    return changes;
  }
};

TEST(HeadlessTeamRuntime, GuidedTeamTasksAndThePanel) {
  HeadlessTeam team;
  Json refused = team.invoke("team-runtime:guide-create", Json{{"summary", "Write the launch post"}});
  EXPECT_EQ(refused["error"],
            "TEAM_PLAN_CONFIRMATION_REQUIRED: 创建 team 前必须先向用户列出团队成员和分工，并等待用户明确确认。"
            "确认后再调用本动作，并传入 userConfirmedTeamPlan=true。");
  // The refusal comes before anything is created: no member, task or session change was announced.
  EXPECT_TRUE(team.collab_changes().empty());

  const Json created = team.ok(
      "team-runtime:guide-create",
      Json{{"summary", "Write the launch post"},
           {"userConfirmedTeamPlan", true},
           {"members", Json::array({Json{{"displayName", "Ann"}, {"roleId", "writer"}}})},
           {"tasks", Json::array({Json{{"title", "Draft"}, {"memberRoleId", "writer"}, {"priority", 2}},
                                  Json{{"title", "Proofread"}}})}});
  const std::string session_id = created["sessionId"];
  // Ann alone is counted, although the events below announce a leader as well.
  EXPECT_EQ(created["memberCount"], 1);
  EXPECT_EQ(created["taskCount"], 2);
  // "Draft" names the role writer and so falls to Ann; "Proofread" names no role and stays
  // unassigned.
  EXPECT_EQ(created["unassignedTaskCount"], 1);

  std::vector<std::string> order;
  for (const auto& [type, payload] : team.collab_changes()) {
    order.push_back(type);
    EXPECT_EQ(payload["collabSessionId"], session_id);
  }
  // Members come first, then tasks, and the session last, so a listener hears of the parts before
  // the whole.
  EXPECT_EQ(order, (std::vector<std::string>{"runtime:collab-member-changed", "runtime:collab-member-changed",
                                             "runtime:collab-task-changed", "runtime:collab-task-changed",
                                             "runtime:collab-session-changed"}));
  const auto changes = team.collab_changes();
  EXPECT_EQ(changes[0].second["member"]["roleId"], "leader");
  EXPECT_EQ(changes[1].second["member"]["displayName"], "Ann");

  EXPECT_EQ(team.invoke("team-runtime:list-tasks", Json{{"sessionId", " "}})["error"], "缺少 sessionId");
  const Json tasks = team.ok("team-runtime:list-tasks", Json{{"sessionId", session_id}});
  ASSERT_EQ(tasks.size(), 2u);
  const std::string draft = tasks[0]["id"];
  EXPECT_EQ(tasks[0]["title"], "Draft");

  // No member is passed: the task already has its owner from the role given in the plan.
  team.ok("team-runtime:start-task", Json{{"taskId", draft}});
  team.ok("team-runtime:complete-task", Json{{"taskId", draft}, {"resultSummary", "posted"}});
  // Taken after the completion, so that an event sent by the refused restart would make the list
  // longer.
  const std::size_t sent = team.collab_changes().size();
  Json restarted = team.invoke("team-runtime:start-task", Json{{"taskId", draft}});
  EXPECT_EQ(restarted["error"], "非法任务状态变更：completed -> running");
  team.ok("team-runtime:list-tasks", Json{{"sessionId", session_id}});  // lets any stray event arrive first
  EXPECT_EQ(team.collab_changes().size(), sent);

  // Queued before completed; a limit cuts the sorted list.
  const Json panel = team.ok("task-panel:list");
  EXPECT_EQ(panel["count"], 2);
  ASSERT_EQ(panel["items"].size(), 2u);
  // "Proofread" leads although "Draft" was created first, so the panel does not follow creation
  // order.
  EXPECT_EQ(panel["items"][0]["title"], "Proofread");
  EXPECT_EQ(panel["items"][0]["status"], "queued");
  EXPECT_EQ(panel["items"][1]["title"], "Draft");
  EXPECT_EQ(panel["items"][1]["status"], "completed");
  // The owner is shown by display name, and the summary is the `resultSummary` given on
  // completion.
  EXPECT_EQ(panel["items"][1]["owner"], "Ann");
  EXPECT_EQ(panel["items"][1]["summary"], "posted");
  const Json cut = team.ok("task-panel:list", Json{{"limit", 1}});
  // With a limit of 1, `count` is 1 and not 2: it counts the items returned, not all that exist.
  EXPECT_EQ(cut, (Json{{"count", 1}, {"items", Json::array({panel["items"][0]})}, {"success", true}}));
  EXPECT_EQ(team.child.finish(), 0);
}

}  // namespace team_runtime_headless_test
}  // namespace vantor::shell
