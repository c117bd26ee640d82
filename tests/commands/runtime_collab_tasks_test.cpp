/*
 * Drives the collaboration task channels through handle_channel, on a store that lives in a
 * temporary home, and checks the answer of a call together with the events it leaves in the
 * recorder. Each test builds its own world, whose constructor writes one session and one member
 * straight into the store, without the recorder. From there tasks are made, updated, moved through
 * their statuses, retried and pinned by channel name alone. The recorder keeps what was sent until
 * it is cleared, so a test clears it before the calls whose events it wants to count.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/runtime_collab/runtime_collab.h"
#include "persistence/store_access.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/sessions.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::runtime_collab {
namespace team_tasks_test {

// A team session with one member, driven through the channel router.
struct TeamTaskWorld {
  // Members are built in this order and destroyed in reverse: state takes its path from
  // home.root(), so home has to come before it and outlive it.
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};
  std::string session_id;
  std::string member_id;

  TeamTaskWorld() {
    // Both ids are copied out from inside the store step. A member that cannot be added turns into
    // the error of the whole step, and member_id then stays empty.
    auto made = persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<bool> {
      session_id = runtime::collab_runtime::create_collab_session(store, {.objective = "launch"}).id;
      auto member = runtime::collab_runtime::add_collab_member(store, Json{{"sessionId", session_id}, {"displayName", "W"}});
      if (!member) return fail(member.error());
      member_id = member->id;
      return true;
    });
    // A constructor cannot use the fatal ASSERT macros, so a failed seed is recorded and the test
    // body still runs. The error is streamed only on failure, so it is not read when the step
    // succeeded.
    EXPECT_TRUE(made) << made.error();
  }

  Result<Json> call(std::string_view channel, const Json& payload) {
    return handle_channel(events, ChannelCall(std::string(channel), payload, ChannelCaller::front_end), state);
  }
  // For calls that must succeed. A refusal is recorded as a test failure and comes back as a null
  // Json, while tests that expect a refusal use call() and read the error themselves.
  Json ok(std::string_view channel, const Json& payload) {
    auto answer = call(channel, payload);
    EXPECT_TRUE(answer) << channel << ": " << answer.error();
    return answer ? *answer : Json();
  }
  // The envelopes of the task change events sent so far.
  std::vector<Json> task_changes() const {
    // Other runtime events are left out by type. The envelopes are const here, so operator[]
    // cannot add a missing key: each one has to carry "eventType".
    std::vector<Json> changes;
    for (const Json& envelope : events.payloads_of("runtime:event")) {
      if (envelope["eventType"] == "runtime:collab-task-changed") changes.push_back(envelope);
    }
    return changes;
  }
};

TEST(TeamTaskChannels, ListNeedsASessionAndAnswersItsTasksInPriorityOrder) {
  TeamTaskWorld world;
  // A missing key, a blank id, an id that is a number and a payload that is no object at all are
  // refused with the same text.
  for (const Json& payload : {Json::object(), Json{{"sessionId", "  "}}, Json{{"sessionId", 7}}, Json("s")}) {
    auto answer = world.call("team-runtime:list-tasks", payload);
    ASSERT_FALSE(answer) << payload.dump();
    EXPECT_EQ(answer.error().message(), "缺少 sessionId");
  }
  // Listing does not check that the session exists: an unknown id gives the same empty array as a
  // session without tasks.
  EXPECT_EQ(world.ok("team-runtime:list-tasks", Json{{"sessionId", "nobody"}}), Json::array());
  EXPECT_EQ(world.ok("team-runtime:list-tasks", Json{{"sessionId", world.session_id}}), Json::array());

  // The task without a priority is created first and the one with priority 5 second, so finding
  // them swapped in the list shows that priority decides and not creation order.
  const Json low = world.ok("collab:tasks:create", Json{{"sessionId", world.session_id}, {"title", "low"}});
  const Json high =
      world.ok("team-runtime:create-task", Json{{"sessionId", world.session_id}, {"title", "high"}, {"priority", 5}});
  // The blanks around the id are trimmed before the lookup.
  const Json listed = world.ok("team-runtime:list-tasks", Json{{"sessionId", " " + world.session_id + " "}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], high);
  EXPECT_EQ(listed[1], low);
  // Two creations, two events: none of the list calls announced anything.
  EXPECT_EQ(world.task_changes().size(), 2u);
}

TEST(TeamTaskChannels, CreateAndUpdateAnnounceTheTaskWithoutTransitionOrLineage) {
  TeamTaskWorld world;
  for (std::string_view channel : {"collab:tasks:create", "team-runtime:create-task"}) {
    world.events.clear();
    const Json task = world.ok(channel, Json{{"sessionId", world.session_id},
                                             {"title", "draft"},
                                             {"runtimeTaskId", "rt-1"},
                                             {"memberId", world.member_id}});
    EXPECT_EQ(task["status"], "todo");
    const auto changes = world.task_changes();
    ASSERT_EQ(changes.size(), 1u) << channel;
    // Comparing the whole payload also proves that it has no "transition" key, which the life
    // cycle channels do add.
    EXPECT_EQ(changes[0]["payload"], (Json{{"collabSessionId", world.session_id}, {"task", task}}));
    // The task carries runtimeTaskId "rt-1" and a member, yet none of that reaches the envelope's
    // own lineage fields. The session is named inside the payload alone.
    for (const char* lineage : {"sessionId", "taskId", "runtimeId", "parentRuntimeId"}) {
      EXPECT_EQ(changes[0][lineage], nullptr) << lineage;
    }

    // Both update names run on a task from each create name, four pairings in all. The new title
    // is the channel's name, so each update writes a different value.
    for (std::string_view update : {"collab:tasks:update", "team-runtime:update-task"}) {
      world.events.clear();
      const Json renamed = world.ok(update, Json{{"taskId", task["id"]}, {"title", std::string(update)}});
      EXPECT_EQ(renamed["title"], update);
      const auto updates = world.task_changes();
      ASSERT_EQ(updates.size(), 1u);
      EXPECT_EQ(updates[0]["payload"], (Json{{"collabSessionId", world.session_id}, {"task", renamed}}));
    }
  }

  world.events.clear();
  // One refused call: the channel, a payload that lacks a key or names a record that does not
  // exist, and the exact text expected back.
  struct Refusal {
    std::string_view channel;
    Json payload;
    std::string error;
  };
  for (const Refusal& refusal : std::vector<Refusal>{
           {"collab:tasks:create", Json{{"title", "x"}}, "缺少 sessionId"},
           {"team-runtime:create-task", Json{{"sessionId", "nobody"}}, "协作会话不存在"},
           {"team-runtime:create-task", Json{{"sessionId", world.session_id}, {"memberId", "ghost"}},
            "协作成员不存在或不属于该会话"},
           {"collab:tasks:update", Json{{"title", "x"}}, "缺少 taskId"},
           {"team-runtime:update-task", Json{{"taskId", "ghost"}}, "协作任务不存在"}}) {
    auto answer = world.call(refusal.channel, refusal.payload);
    ASSERT_FALSE(answer) << refusal.channel << refusal.payload.dump();
    EXPECT_EQ(answer.error().message(), refusal.error);
  }
  // The recorder was cleared before the loop, so this covers all five refusals at once.
  EXPECT_TRUE(world.task_changes().empty());
}

TEST(TeamTaskChannels, LifeCycleChannelsFixTheActionAndNameItAsTheTransition) {
  TeamTaskWorld world;
  const Json task = world.ok("team-runtime:create-task", Json{{"sessionId", world.session_id}, {"title", "t"}});
  const Json task_id = task["id"];

  struct Step {
    std::string_view channel;
    std::string_view transition;
    std::string_view status;
  };
  // The payload never picks the action: an "action" of its own is passed over, and the
  // channel's transition is the one made.
  for (const Step& step : {Step{"team-runtime:claim-task", "claim", "claimed"},
                           Step{"team-runtime:start-task", "start", "running"},
                           Step{"team-runtime:wait-review-task", "wait-review", "waiting_for_review"},
                           Step{"team-runtime:complete-task", "complete", "completed"}}) {
    world.events.clear();
    const Json moved = world.ok(step.channel, Json{{"taskId", task_id},
                                                   {"action", "cancel"},
                                                   {"memberId", world.member_id},
                                                   {"resultSummary", "done"}});
    EXPECT_EQ(moved["status"], step.status) << step.channel;
    const auto changes = world.task_changes();
    ASSERT_EQ(changes.size(), 1u) << step.channel;
    // The event holds the record as it is after the move, equal to the answer, plus the
    // transition's name.
    EXPECT_EQ(changes[0]["payload"],
              (Json{{"collabSessionId", world.session_id}, {"task", moved}, {"transition", step.transition}}));
  }

  world.events.clear();
  // The loop left the task completed, and it cannot be started again from there. The error names
  // the status it has and the one asked for.
  auto restarted = world.call("team-runtime:start-task", Json{{"taskId", task_id}});
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error().message(), "非法任务状态变更：completed -> running");
  auto missing = world.call("team-runtime:fail-task", Json{{"taskId", " "}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "缺少 taskId");
  EXPECT_TRUE(world.task_changes().empty());

  const Json other = world.ok("team-runtime:create-task", Json{{"sessionId", world.session_id}});
  world.events.clear();
  for (auto [channel, transition] : {std::pair{"team-runtime:cancel-task", "cancel"}}) {
    const Json cancelled = world.ok(channel, Json{{"taskId", other["id"]}, {"failureReason", "not needed"}});
    EXPECT_EQ(cancelled["status"], "cancelled");
    // at(0) throws when no event was sent, so the test fails there instead of reading past the
    // end.
    EXPECT_EQ(world.task_changes().at(0)["payload"]["transition"], transition);
  }
}

TEST(TeamTaskChannels, RetryAnswersTheNewAttemptAndPinNamesItsTransition) {
  TeamTaskWorld world;
  // With maxAttempts 2 the original is attempt 1 and its retry attempt 2, which leaves no third:
  // the second retry below must be refused.
  const Json task = world.ok("team-runtime:create-task",
                             Json{{"sessionId", world.session_id}, {"title", "t"}, {"maxAttempts", 2}});
  world.ok("team-runtime:start-task", Json{{"taskId", task["id"]}});
  world.ok("team-runtime:fail-task", Json{{"taskId", task["id"]}, {"failureReason", "broke"}});

  world.events.clear();
  const Json retried = world.ok("team-runtime:retry-task", Json{{"taskId", task["id"]}});
  // A retry does not reopen the failed task. It adds a new one that points back through
  // parentTaskId, and the event carries that new task.
  EXPECT_NE(retried["id"], task["id"]);
  EXPECT_EQ(retried["parentTaskId"], task["id"]);
  EXPECT_EQ(retried["attempt"], 2);
  auto changes = world.task_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["payload"],
            (Json{{"collabSessionId", world.session_id}, {"task", retried}, {"transition", "retry"}}));
  auto exhausted = world.call("team-runtime:retry-task", Json{{"taskId", retried["id"]}});
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message(), "任务已达到最大重试次数");

  world.events.clear();
  // A blank sessionResumeId counts as absent, so the value of agentSessionId is stored in its
  // place.
  const Json pinned = world.ok("team-runtime:pin-task-session",
                               Json{{"taskId", retried["id"]}, {"sessionResumeId", " "}, {"agentSessionId", "agent-9"}});
  EXPECT_EQ(pinned["sessionResumeId"], "agent-9");
  changes = world.task_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["payload"]["transition"], "pin-session");
  EXPECT_EQ(changes[0]["payload"]["task"], pinned);
  auto unpinned = world.call("team-runtime:pin-task-session", Json{{"taskId", retried["id"]}});
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error().message(), "缺少 sessionResumeId 或 workDir");
  // The recorder was not cleared after the successful pin, so a count still at 1 shows that the
  // refused pin sent nothing.
  EXPECT_EQ(world.task_changes().size(), 1u);
}

}  // namespace team_tasks_test
}  // namespace vantor::commands::runtime_collab
