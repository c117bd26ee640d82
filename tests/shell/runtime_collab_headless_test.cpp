/*
 * Runs the real program in a temporary home and checks its team channels from outside, by the
 * answers to calls and by the events collected from the child. One test compares the events of a
 * new session with what the create call returned; the other starts tasks for a single member until
 * one is refused.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::shell {
namespace runtime_collab_headless {

using namespace std::chrono_literals;

// Returns the whole answer, holding `ok` or `error`, so that a test can check a refusal as easily
// as a success. The caller supplies the id, and the tests here use a new one for each call.
Json invoke(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
}

// The team channels through the real program: a team session brings its coordinator,
// announced first, both inside "runtime:event" envelopes.
TEST(TeamRuntimeHeadless, TeamSessionAnnouncesItsCoordinatorThenItself) {
  testing::TempHome home;
  testing::HeadlessChild child(home);

  // The mode is sent with spaces and a capital on purpose; the coordinator id checked below shows
  // that it was still taken as a team session.
  const Json created = invoke(child, 1, "collab:sessions:create", Json{{"runtimeMode", " Team "}, {"title", "T"}});
  ASSERT_TRUE(created.contains("ok")) << created;
  const Json session = created["ok"];
  ASSERT_TRUE(session["coordinatorMemberId"].is_string()) << session;

  // An id of nothing but spaces is answered as a missing one, not as an unknown session.
  const Json missing = invoke(child, 2, "team-runtime:get-session", Json{{"sessionId", "   "}});
  EXPECT_EQ(missing["error"], "缺少 sessionId") << missing;
  const Json snapshot = invoke(child, 3, "team-runtime:get-session", Json{{"sessionId", session["id"]}});
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot;
  // The coordinator is the only member, as nothing else has been added yet.
  ASSERT_EQ(snapshot["ok"]["members"].size(), 1u);
  EXPECT_EQ(snapshot["ok"]["members"][0]["id"], session["coordinatorMemberId"]);
  // The child is ended before its events are read, so it can send no further event after they are
  // counted.
  EXPECT_EQ(child.finish(30s), 0);

  std::vector<Json> collab;
  for (const Json& event : child.events()) {
    if (event.value("event", "") != "runtime:event") continue;
    const std::string type = event["payload"].value("eventType", "");
    // Keeps the inner envelope, which has its own `eventType` and `payload`; other runtime events
    // are passed over.
    if (type.starts_with("runtime:collab-")) collab.push_back(event["payload"]);
  }
  ASSERT_EQ(collab.size(), 2u);
  EXPECT_EQ(collab[0]["eventType"], "runtime:collab-member-changed");
  EXPECT_EQ(collab[0]["payload"]["collabSessionId"], session["id"]);
  EXPECT_EQ(collab[0]["payload"]["member"]["id"], session["coordinatorMemberId"]);
  EXPECT_EQ(collab[1]["eventType"], "runtime:collab-session-changed");
  // Compares the entire payload, so an extra field fails, as does a session that differs from the
  // one the create call returned.
  EXPECT_EQ(collab[1]["payload"], (Json{{"collabSessionId", session["id"]}, {"session", session}}));
}

// A member runs at most its executor threads (five by default) at once, however its tasks
// get there: claiming and starting count as much as a patch of the status.
TEST(TeamRuntimeHeadless, ClaimAndStartKeepToTheMembersExecutorThreads) {
  testing::TempHome home;
  testing::HeadlessChild child(home);
  int id = 1;
  const Json created = invoke(child, id++, "collab:sessions:create", Json{{"runtimeMode", "team"}, {"title", "T"}});
  ASSERT_TRUE(created.contains("ok")) << created;
  const Json session_id = created["ok"]["id"];
  const Json member = invoke(child, id++, "team-runtime:add-member", Json{{"sessionId", session_id}, {"displayName", "W"}});
  ASSERT_TRUE(member.contains("ok")) << member;
  const Json member_id = member["ok"]["id"];

  std::vector<Json> started;
  Json refused;
  // Six tasks against five threads: n = 0 to 4 start, and n = 5 is refused. The loop completes
  // none of them, so no thread is given back by a finished task.
  for (int n = 0; n < 6; ++n) {
    const Json task = invoke(child, id++, "team-runtime:create-task",
                             Json{{"sessionId", session_id}, {"title", "t" + std::to_string(n)}});
    ASSERT_TRUE(task.contains("ok")) << task;
    const Json task_id = task["ok"]["id"];
    const Json claimed = invoke(child, id++, "team-runtime:claim-task", Json{{"taskId", task_id}, {"memberId", member_id}});
    // The claim must succeed for the sixth task too; only its start may be turned down.
    ASSERT_TRUE(claimed.contains("ok")) << claimed;
    const Json run = invoke(child, id++, "team-runtime:start-task", Json{{"taskId", task_id}, {"memberId", member_id}});
    if (run.contains("ok")) {
      started.push_back(run["ok"]);
    } else {
      refused = run;
    }
  }
  EXPECT_EQ(started.size(), 5u);
  EXPECT_EQ(refused.value("error", ""), "成员 W 的后台执行线程已满：5/5") << refused;
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace runtime_collab_headless
}  // namespace vantor::shell
