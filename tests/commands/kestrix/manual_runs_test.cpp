#include "commands/kestrix/manual_runs.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent_test_support.h"
#include "commands/kestrix/channel.h"
#include "commands/kestrix/kestrix_store_world.h"
#include "kestrix/runtime.h"

namespace vantor::commands::kestrix {
namespace kestrix_manual_runs_test {

using namespace std::chrono_literals;
using scheduler::task_policy::TaskIntentSchema;

// Reading and building are separate steps: the reader accepts the fields of both task kinds and
// checks their types, and the builder then keeps those that belong to the kind asked for.
TEST(KestrixTaskForm, IntentFieldsFollowTheForm) {
  auto form = read_kestrix_task_form(Json{{"name", "  早报  "},
                                          {"prompt", " 写早报 "},
                                          {"mode", "weekly"},
                                          {"time", "09:00"},
                                          {"weekdays", Json::array({1, 5})},
                                          {"metadata", nullptr},
                                          {"objective", "ignored for scheduled"}});
  ASSERT_TRUE(form) << form.error();
  // The objective passed the reader but is left out here because a scheduled task has none. The
  // intent, action type, owner scope, timezone and creator fields checked below are not in the
  // payload, so the builder fills them in.
  TaskIntentSchema scheduled = kestrix_task_intent_from_form(vantor::kestrix::KestrixTaskKind::scheduled, *form);
  EXPECT_EQ(scheduled.kind, "scheduled");
  EXPECT_EQ(scheduled.intent, "legacy-ui-direct");
  EXPECT_EQ(scheduled.name, "早报");
  EXPECT_EQ(scheduled.action_type, "kestrix_prompt");
  EXPECT_EQ(scheduled.owner_scope, "manual:kestrix");
  EXPECT_EQ(scheduled.timezone, "local");
  EXPECT_EQ(scheduled.creator_mode, "ui-manual");
  EXPECT_EQ(scheduled.created_by, "kestrix-panel");
  EXPECT_EQ(scheduled.prompt, "写早报");
  EXPECT_EQ(scheduled.weekdays, (std::vector<std::int64_t>{1, 5}));
  // A missing interval stays empty and gets no default at this step.
  EXPECT_EQ(scheduled.interval_minutes, std::nullopt);
  // Null is no metadata, as the intent reads it back after the preview.
  EXPECT_EQ(scheduled.metadata, std::nullopt);
  EXPECT_EQ(scheduled.objective, std::nullopt);
  EXPECT_EQ(scheduled.cron, std::nullopt);

  auto cycle_form = read_kestrix_task_form(
      Json{{"objective", "涨粉"}, {"stepPrompt", "下一篇"}, {"totalRounds", 4}, {"prompt", "ignored"}, {"time", "09:00"}});
  ASSERT_TRUE(cycle_form) << cycle_form.error();
  // The form carries a prompt and a time as well, and both must be dropped for a long cycle. It
  // has no name, so the kind's default is used, while the 4 rounds are taken over.
  TaskIntentSchema long_cycle = kestrix_task_intent_from_form(vantor::kestrix::KestrixTaskKind::long_cycle, *cycle_form);
  EXPECT_EQ(long_cycle.kind, "long_cycle");
  EXPECT_EQ(long_cycle.name, "长周期任务");
  EXPECT_EQ(long_cycle.action_type, "long_cycle");
  EXPECT_EQ(long_cycle.total_rounds, 4);
  EXPECT_EQ(long_cycle.interval_minutes, std::nullopt);
  EXPECT_EQ(long_cycle.prompt, std::nullopt);
  EXPECT_EQ(long_cycle.time, std::nullopt);
  EXPECT_EQ(long_cycle.weekdays, std::nullopt);
  EXPECT_EQ(long_cycle.metadata, std::nullopt);
  // A blank text is no text: the kind's default name.
  auto blank = read_kestrix_task_form(Json{{"name", "  "}});
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(kestrix_task_intent_from_form(vantor::kestrix::KestrixTaskKind::scheduled, *blank).name, "定时任务");

  // Numbers that are not whole, texts for numbers and lists, and keys the form does
  // not have are refused naming the field, where they used to be dropped.
  for (const auto& [payload, error] : std::vector<std::pair<Json, std::string>>{
           {Json{{"intervalMinutes", 30.5}}, "请求参数 `intervalMinutes` 应为整数"},
           {Json{{"intervalMinutes", "30"}}, "请求参数 `intervalMinutes` 应为整数"},
           {Json{{"weekdays", Json::array({1, "2"})}}, "请求参数 `weekdays[1]` 应为整数"},
           {Json{{"weekdays", "1,2"}}, "请求参数 `weekdays` 应为列表"},
           {Json{{"enabled", "no"}}, "请求参数 `enabled` 应为布尔值"},
           {Json("x"), "请求参数应为 JSON 对象"},
       }) {
    // The last row is no object at all and is refused as a whole, without a field name. The
    // assertion stops the test here because error() may be read only from a failed result.
    auto refused = read_kestrix_task_form(payload);
    ASSERT_FALSE(refused) << payload;
    EXPECT_EQ(refused.error().message(), error) << payload;
  }

  // Only an explicit false switches a task off. True, null and, as the check after the loop shows,
  // a form without the field all leave it on.
  for (const auto& [enabled, expected] :
       std::vector<std::pair<Json, bool>>{{Json(false), false}, {Json(true), true}, {Json(nullptr), true}}) {
    auto switched = read_kestrix_task_form(Json{{"enabled", enabled}});
    ASSERT_TRUE(switched) << enabled;
    EXPECT_EQ(kestrix_task_form_enabled(*switched), expected) << enabled;
  }
  EXPECT_TRUE(kestrix_task_form_enabled(KestrixTaskForm{}));
}

// A managed application with a stand-in Kestrix run for the manual-run follow-up,
// which either answers at once or holds until released.
struct ManualRunsWorld {
  // Guards released and the run counter, which the background run and the test thread both touch.
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  bool released = false;
  int runs = 0;
  agent_testing::ManagedApp m;

  explicit ManualRunsWorld(store::AppStore store = {}) : m(agent_testing::with_model(std::move(store))) {
    scheduler::job_runtime::RunnerPassServices services;
    services.run = [this](const state::AppHandle&, AppState&, std::string, const std::string&,
                          const std::optional<std::string>&, const std::optional<std::string>&,
                          const std::string&) -> Result<Json> {
      std::unique_lock lock(mutex);
      ++runs;
      changed.notify_all();
      // With hold unset the condition is true at once and the run answers without waiting. With
      // hold set it waits for release(), at most 20s, so a test that forgets to release ends late
      // instead of hanging. The lock is given up while waiting, which lets release() take it.
      changed.wait_for(lock, 20s, [this] { return !hold || released; });
      return Json{{"artifacts", Json::array()}, {"response", "ok"}, {"sessionId", "s"}, {"success", true}};
    };
    vantor::kestrix::replace_kestrix_runner_services_for_testing(std::move(services));
  }
  ~ManualRunsWorld() {
    release();
    // The follow-up keeps the state; it must be over before the home folder goes.
    (void)agent_testing::ManagedApp::eventually([&] { return m.state.use_count() <= 2; }, 10s);
    vantor::kestrix::replace_kestrix_runner_services_for_testing(std::nullopt);
  }
  // The flag changes under the lock, so a run about to wait cannot miss it. It stays set, so later
  // runs pass straight through and the destructor may call this again.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  Result<Json> call(const std::string& channel, Json payload) {
    return handle_kestrix_channel(*m.app, *m.state, ChannelCall(channel, std::move(payload), ChannelCaller::front_end))
        .into_result();
  }
  std::vector<store::ChatMessageRecord> automation_messages() {
    return m.read([](const store::AppStore& s) {
      std::vector<store::ChatMessageRecord> found;
      for (const auto& message : s.chat_messages) {
        // Metadata is optional and has to be checked before it is read. The kind sets the request
        // messages of automation runs apart from other chat messages.
        if (message.metadata && message.metadata->value("kind", "") == "kestrix-automation-user") {
          found.push_back(message);
        }
      }
      return found;
    });
  }
  // An unknown id gives an empty optional, which equals no status text, so a poll for "succeeded"
  // just keeps waiting until the execution appears.
  std::optional<std::string> execution_status(const std::string& id) {
    return m.read([&](const store::AppStore& s) -> std::optional<std::string> {
      for (const auto& execution : s.kestrix_job_executions) {
        if (execution.id == id) return execution.status;
      }
      return std::nullopt;
    });
  }
  // The channel's own "task.enqueued" checkpoints; the runs it starts go on in the
  // background and announce their start and finish whenever they get there.
  std::vector<Json> checkpoints() {
    std::vector<Json> found;
    for (const Json& event : m.events->payloads_of("runtime:event")) {
      // The event type is tested first, so the inner payload is read only from checkpoint events.
      // Events are const here, and [] on a const Json needs the key to exist.
      if (event.value("eventType", "") == "runtime:checkpoint" &&
          event["payload"].value("checkpointType", "") == "task.enqueued") {
        found.push_back(event);
      }
    }
    return found;
  }
};

// Each task covers one prompt case: s-1 has blanks to trim, s-2 has no prompt, and l-1 has an
// objective but an empty step prompt. The space id is set because it becomes part of the session
// id.
store::AppStore manual_runs_store() {
  store::AppStore store;
  store.active_space_id = "space-1";
  auto scheduled = testing_support::sample_scheduled_task("s-1", "morning brief");
  scheduled.prompt = "  write the brief ";
  auto silent = testing_support::sample_scheduled_task("s-2", "no prompt");
  silent.prompt = "";
  auto long_cycle = testing_support::sample_long_cycle_task("l-1");
  long_cycle.objective = "grow";
  long_cycle.step_prompt = "";
  store.kestrix_state.scheduled_tasks = {scheduled, silent};
  store.kestrix_state.long_cycle_tasks = {long_cycle};
  return store;
}

TEST(KestrixManualRuns, RunNowQueuesAnnouncesAndRunsTheTaskInItsSession) {
  ManualRunsWorld world(manual_runs_store());
  // The id is sent with blanks around it and still finds s-1, so the channel trims it.
  auto answer = world.call("kestrix:runner-run-scheduled-now", Json{{"taskId", " s-1 "}});
  ASSERT_TRUE(answer) << answer.error();
  // Built from the active space, the task kind and the task id. Runs of one task therefore share a
  // session, and the same task in another space would get a different one.
  const std::string session = "context-session:kestrix:automation:space-1:scheduled:s-1";
  const std::string execution_id = (*answer)["executionId"];
  EXPECT_EQ(*answer, (Json{{"executionId", execution_id},
                           {"run", {{"queued", true}, {"sessionId", session}}},
                           {"sessionId", session},
                           {"success", true}}));

  // Read without polling: the request message must already be stored when the call answers.
  auto messages = world.automation_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].session_id, session);
  EXPECT_EQ(messages[0].role, "user");
  EXPECT_EQ(messages[0].content, "write the brief");
  EXPECT_EQ(*messages[0].metadata,
            (Json{{"automationExecutionId", execution_id}, {"kind", "kestrix-automation-user"}}));
  auto bound = world.m.read([&](const store::AppStore& s) {
    for (const auto& chat : s.chat_sessions) {
      if (chat.id == session) return chat.metadata.value_or(Json()).value("contextType", "");
    }
    return std::string();
  });
  EXPECT_EQ(bound, "kestrix");

  auto checkpoints = world.checkpoints();
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0]["taskId"], execution_id);
  // The event's outer sessionId holds the definition id, while the chat session is found in the
  // inner payload. Swapping the two would break this check.
  EXPECT_EQ(checkpoints[0]["sessionId"], "jobdef-scheduled-s-1");
  EXPECT_EQ(checkpoints[0]["payload"]["checkpointType"], "task.enqueued");
  EXPECT_EQ(checkpoints[0]["payload"]["summary"], "Manual scheduled task execution enqueued");
  EXPECT_EQ(checkpoints[0]["payload"]["payload"], (Json{{"definitionId", "jobdef-scheduled-s-1"},
                                                        {"executionId", execution_id},
                                                        {"sessionId", session},
                                                        {"sourceTaskId", "s-1"},
                                                        {"trigger", "manual-scheduled-now"}}));

  // The follow-up runs the execution by itself and tells the front end afterwards.
  EXPECT_TRUE(agent_testing::ManagedApp::eventually([&] { return world.execution_status(execution_id) == "succeeded"; }));
  EXPECT_TRUE(agent_testing::ManagedApp::eventually(
      [&] { return world.m.events->payloads_of("kestrix:runner-status").size() >= 3; }));
}

TEST(KestrixManualRuns, ASecondRunWhileTheFirstIsActiveIsRefusedWithoutASecondMessage) {
  ManualRunsWorld world(manual_runs_store());
  // Holding the run keeps the first execution active for certain. Otherwise it could finish before
  // the second call, which would then be accepted.
  world.hold = true;
  // The definition's own id names the task as well as the task id does.
  auto first = world.call("kestrix:runner-run-scheduled-now", Json{{"taskId", "jobdef-scheduled-s-1"}});
  ASSERT_TRUE(first) << first.error();
  // The first call used the definition id and this one the task id. The refusal shows that both
  // lead to the same task and the same active execution.
  auto second = world.call("kestrix:runner-run-scheduled-now", Json{{"taskId", "s-1"}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "任务已有执行实例");
  // The count is still one, so the check for an active execution comes before the message is
  // written.
  EXPECT_EQ(world.automation_messages().size(), 1u);
  world.release();
  EXPECT_TRUE(agent_testing::ManagedApp::eventually(
      [&] { return world.execution_status((*first)["executionId"]) == "succeeded"; }));
}

TEST(KestrixManualRuns, RoundPromptsAndMissingTasks) {
  ManualRunsWorld world(manual_runs_store());
  // A payload without a taskId gets the same answer as an unknown task, and nothing is announced
  // for it.
  auto missing = world.call("kestrix:runner-run-long-cycle-now", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "任务未找到");
  EXPECT_TRUE(world.checkpoints().empty());

  auto round = world.call("kestrix:runner-run-long-cycle-now", Json{{"taskId", "l-1"}});
  ASSERT_TRUE(round) << round.error();
  auto messages = world.automation_messages();
  ASSERT_EQ(messages.size(), 1u);
  // The message joins the objective and the step prompt under their own headings. With an empty
  // step prompt the second heading stays and nothing follows it.
  EXPECT_EQ(messages[0].content, "目标：grow\n\n当前轮执行指令：");
  EXPECT_EQ(world.checkpoints().back()["payload"]["summary"], "Manual long-cycle execution enqueued");
  EXPECT_EQ(world.checkpoints().back()["payload"]["payload"]["trigger"], "manual-long-cycle-now");

  // A task without a prompt: no request message, but still announced and run.
  auto silent = world.call("kestrix:runner-run-scheduled-now", Json{{"taskId", "s-2"}});
  ASSERT_TRUE(silent) << silent.error();
  // Still the one message of the long cycle round, while the checkpoints grow to two: one for l-1
  // and one for s-2.
  EXPECT_EQ(world.automation_messages().size(), 1u);
  EXPECT_EQ(world.checkpoints().size(), 2u);
  EXPECT_TRUE(agent_testing::ManagedApp::eventually(
      [&] { return world.execution_status((*silent)["executionId"]) == "succeeded"; }));
}

TEST(KestrixManualRuns, AddedTasksFollowTheFormsEnabledSwitch) {
  ManualRunsWorld world;
  auto scheduled = world.call("kestrix:runner-add-scheduled",
                              Json{{"name", "周报"}, {"prompt", "写周报"}, {"mode", "interval"},
                                   {"intervalMinutes", 120}, {"enabled", false}});
  ASSERT_TRUE(scheduled) << scheduled.error();
  EXPECT_EQ((*scheduled)["success"], true);
  EXPECT_EQ((*scheduled)["task"]["name"], "周报");
  EXPECT_EQ((*scheduled)["task"]["enabled"], false);

  auto long_cycle = world.call("kestrix:runner-add-long-cycle",
                               Json{{"objective", "涨粉"}, {"stepPrompt", "下一篇"}, {"intervalMinutes", 60},
                                    {"totalRounds", 3}, {"enabled", false}});
  ASSERT_TRUE(long_cycle) << long_cycle.error();
  EXPECT_EQ((*long_cycle)["task"]["name"], "长周期任务");
  EXPECT_EQ((*long_cycle)["task"]["enabled"], false);
  // A long cycle also has a status next to its switch, and adding it switched off must set that
  // status to "paused".
  EXPECT_EQ((*long_cycle)["task"]["status"], "paused");

  // A switch that is not a boolean is refused, naming it, and adds nothing.
  auto refused = world.call("kestrix:runner-add-scheduled",
                            Json{{"prompt", "写日报"}, {"mode", "interval"}, {"intervalMinutes", 60}, {"enabled", "no"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "请求参数 `enabled` 应为布尔值");
  // Nearly the refused payload, without its enabled field. It is now accepted, gets the default
  // name and is switched on, so the switch alone caused the refusal.
  auto kept = world.call("kestrix:runner-add-scheduled", Json{{"prompt", "写日报"}, {"mode", "interval"}, {"intervalMinutes", 60}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["task"]["name"], "定时任务");
  EXPECT_EQ((*kept)["task"]["enabled"], true);
  const auto statuses = world.m.events->payloads_of("kestrix:runner-status");
  ASSERT_FALSE(statuses.empty());
  // The latest status lists the switched-off 周报 and the task just kept, which makes 2. The long
  // cycle is not part of this list, and a 3 would mean the refused form had been added after all.
  EXPECT_EQ(statuses.back()["scheduledTasks"].size(), 2u);
}

}  // namespace kestrix_manual_runs_test
}  // namespace vantor::commands::kestrix
