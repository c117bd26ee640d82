// A guided team creation through `vantor --headless` is all or nothing: one that fails
// part-way leaves no session, member or task behind (also after a restart), and the
// retry makes exactly one team.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::guide_create_headless {
namespace {

// Takes the id by reference and raises it after use, so requests to one child never share an id.
// Answers the whole reply line; callers look for "ok" or "error" themselves.
Json invoke(testing::HeadlessChild& child, int& id, const std::string& channel, Json payload = Json::object()) {
  return child.request(id++, "ipc_invoke", Json{{"channel", channel}, {"payload", std::move(payload)}},
                       std::chrono::seconds(30));
}

// Only the second task varies. The members and "Draft" hold up by themselves, so a bad second task
// fails a plan that is otherwise good. The confirmation flag must stay: without it the channel
// refuses the plan before it builds anything.
Json team_plan(const Json& second_task) {
  return Json{{"summary", "Launch the spring campaign"},
              {"userConfirmedTeamPlan", true},
              {"members", Json::array({Json{{"displayName", "Ann"}, {"roleId", "writer"}},
                                       Json{{"displayName", "Bob"}, {"roleId", "editor"}},
                                       Json{{"displayName", "Cy"}, {"roleId", "designer"}}})},
              {"tasks", Json::array({Json{{"title", "Draft"}, {"memberRoleId", "writer"}}, second_task})}};
}

bool saw_collab_change(const testing::HeadlessChild& child) {
  for (const Json& line : child.events()) {
    // The object check comes before value(), which throws on a payload that is not an object.
    if (line.value("event", "") == "runtime:event" && line["payload"].is_object() &&
        line["payload"].value("eventType", "").starts_with("runtime:collab-")) {
      return true;
    }
  }
  return false;
}

TEST(GuidedTeamHeadless, AFailedCreationLeavesNothingAndTheRetryMakesOneTeam) {
  testing::TempHome home;
  {
    // The scope ends this child before the next one opens the same home.
    testing::HeadlessChild child(home);
    int id = 1;
    const Json failed = invoke(child, id, "team-runtime:guide-create",
                               team_plan(Json{{"title", "Edit"}, {"dependsOnTaskIds", Json::array({"collab-task-x"})}}));
    ASSERT_TRUE(failed.contains("error")) << failed;
    EXPECT_EQ(invoke(child, id, "team-runtime:list-sessions")["ok"], Json::array());
    EXPECT_FALSE(saw_collab_change(child));

    const Json created = invoke(child, id, "team-runtime:guide-create",
                                team_plan(Json{{"title", "Edit"}, {"memberRoleId", "editor"}}));
    ASSERT_TRUE(created.contains("ok")) << created;
    // Three, although the store holds four members: the coordinator is not counted.
    EXPECT_EQ(created["ok"]["memberCount"], 3);
    EXPECT_EQ(created["ok"]["taskCount"], 2);
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  }
  // A new process on the same home knows the team only from what was saved, so this checks both
  // that the retry was kept and that the failed attempt was not.
  testing::HeadlessChild after(home);
  int id = 10;
  const Json sessions = invoke(after, id, "team-runtime:list-sessions")["ok"];
  ASSERT_EQ(sessions.size(), 1u) << sessions;
  const std::string session_id = sessions[0]["id"];
  // The coordinator and the three planned members; the two tasks of the retry.
  EXPECT_EQ(invoke(after, id, "team-runtime:list-members", Json{{"sessionId", session_id}})["ok"].size(), 4u);
  EXPECT_EQ(invoke(after, id, "team-runtime:list-tasks", Json{{"sessionId", session_id}})["ok"].size(), 2u);
  EXPECT_EQ(after.finish(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace vantor::commands::guide_create_headless
