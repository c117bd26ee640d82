#include "scheduler/runner_pass.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "scheduler/heartbeat.h"
#include "scheduler/kestrix_runner_world.h"
#include "workspace/loaders/kestrix_state_view.h"

namespace vantor::scheduler::job_runtime {
namespace {

using namespace std::chrono_literals;
using runner_world::checkpoints_of;
using runner_world::event_labels;
using runner_world::RecordingRun;
using runner_world::RunLatch;
using runner_world::RunnerWorld;

// Sets the run and leaves the second member empty, so a test that also needs after_claim fills the
// fields itself.
RunnerPassServices services_with(KestrixTaskRun run) { return RunnerPassServices{std::move(run), {}}; }

TEST(KestrixRunnerPass, NothingQueuedClaimsNothingSendsNothingAndSchedulesNoSave) {
  RunnerWorld world;
  world.add_definition("def-1", "Morning post");
  RecordingRun run;
  // An unchanged revision after the pass shows that looking at an empty queue did not count as a
  // store change. The definition alone is no work: without a queued execution nothing is claimed.
  const auto revision = world.state->store_revision->load();
  auto outcome = run_job_queue_once(world.app, *world.state, std::nullopt, services_with(run.answering(Json{})));
  ASSERT_TRUE(outcome) << outcome.error();
  // An idle pass is a success holding an empty optional, which callers must tell apart from an
  // error.
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(world.state->store_revision->load(), revision);
  EXPECT_TRUE(world.app.events().empty());
  EXPECT_TRUE(run.titles->empty());
}

TEST(KestrixRunnerPass, ASuccessfulRunIsLeasedRunningThenSucceededAndAnnouncedInOrder) {
  RunnerWorld world;
  world.add_definition("def-1", "Morning post");
  // The definition points at the scheduled task by id, and this link is what the later checks rest
  // on: the run receives the source kind and task id, and the task event carries task-7 instead of
  // the execution id.
  world.change([](store::AppStore& store) {
    auto& definition = store.kestrix_job_definitions.front();
    definition.source_kind = "scheduled";
    definition.source_task_id = "task-7";
    runtime_records::KestrixScheduledTaskRecord task;
    task.id = "task-7";
    task.name = "Morning post";
    task.enabled = true;
    task.mode = "daily";
    store.kestrix_state.scheduled_tasks.push_back(task);
  });
  const std::string id = world.add_queued_execution("def-1");

  std::string response;
  for (int i = 0; i < 300; ++i) response += "写";
  const Json value{{"response", response}, {"sessionId", 42}, {"artifacts", Json::array({1, 2})}};
  std::vector<std::string> seen_statuses;
  RunnerPassServices services;
  // The two callbacks read the stored status at different moments: after_claim sees leased, and
  // the run itself sees running. Both push to the same list, so its order also proves that the
  // claim comes before the run.
  services.after_claim = [&](const PreparedJobExecution& prepared) {
    seen_statuses.push_back(world.status_of(prepared.execution_id));
  };
  services.run = [&](const state::AppHandle&, AppState&, std::string prompt, const std::string& label,
                     const std::optional<std::string>& source_kind, const std::optional<std::string>& source_task_id,
                     const std::string& title) -> Result<Json> {
    seen_statuses.push_back(world.status_of(id));
    EXPECT_EQ(label, "scheduled-task");
    EXPECT_EQ(source_kind, "scheduled");
    EXPECT_EQ(source_task_id, "task-7");
    EXPECT_EQ(title, "Morning post");
    EXPECT_FALSE(prompt.empty());
    return value;
  };

  auto outcome = run_job_queue_once(world.app, *world.state, std::nullopt, services);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->has_value());
  // The whole object is compared, so an added, missing or renamed key fails the test. The run's
  // value is passed through untouched under result, with its numeric sessionId and full response.
  EXPECT_EQ(**outcome, (Json{{"backgroundStatus", "completed"},
                             {"definitionId", "def-1"},
                             {"executionId", id},
                             {"kind", "agent-task"},
                             {"result", value},
                             {"status", "succeeded"},
                             {"success", true},
                             {"title", "Morning post"}}));
  EXPECT_EQ(seen_statuses, (std::vector<std::string>{"leased", "running"}));
  EXPECT_EQ(world.status_of(id), "succeeded");
  // The order matters as well as the content: a status snapshot follows the start checkpoint and
  // another closes the pass, with the completion event sent before the finish checkpoint.
  EXPECT_EQ(event_labels(world.app), (std::vector<std::string>{"task.start", "runner-status", "task_completed",
                                                               "task.finish", "runner-status"}));

  // Task events name the source task; checkpoints name the execution.
  const Json event = world.app.payloads_of("kestrix:task-event").at(0);
  EXPECT_EQ(event["taskId"], "task-7");
  EXPECT_EQ(event["taskKind"], "scheduled");
  EXPECT_EQ(event["taskName"], "Morning post");
  EXPECT_EQ(event["result"], "success");
  EXPECT_EQ(event["executionId"], id);
  // The summary is cut by characters, not bytes. The character takes 3 bytes in UTF-8, so 120 of
  // them are the first 360 of the response's 900 bytes; a cut at 120 bytes would keep just 40.
  EXPECT_EQ(event["summary"], response.substr(0, 120 * std::string("写").size()));
  // The run gave the number 42 as its session id, and the task event reports null for it, while
  // the artifact count comes from the length of the two-element array.
  EXPECT_EQ(event["sessionId"], nullptr);
  EXPECT_EQ(event["artifactCount"], 2);
  const auto finish = checkpoints_of(world.app, "task.finish");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0]["taskId"], id);
  EXPECT_EQ(finish[0]["summary"], "Scheduled task execution finished");
  EXPECT_EQ(finish[0]["payload"], (Json{{"definitionId", "def-1"},
                                        {"executionId", id},
                                        {"kind", "agent-task"},
                                        {"status", "succeeded"},
                                        {"title", "Morning post"}}));
  EXPECT_FALSE(is_live_run(id));
}

TEST(KestrixRunnerPass, FailedRunsRetryThenDeadLetterAndOnlyTheLastIsAnnouncedAsFailed) {
  RunnerWorld world;
  world.add_definition("def-1", "Night digest");
  const std::string id = world.add_queued_execution("def-1");
  RecordingRun run;
  const auto services = services_with(run.answering(fail("model offline")));

  // Expected status after each attempt: the first two failures leave the execution waiting for a
  // retry, and the third uses up its attempts.
  const char* statuses[] = {"retrying", "retrying", "dead_lettered"};
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Clearing the recorder first keeps each attempt's event list separate; after the loop it
    // holds the third attempt's events alone.
    world.app.clear();
    // A retrying execution is not queued, so it is put back by hand before the second and third
    // passes instead of waiting for its retry time.
    if (attempt > 0) world.requeue_retries();
    auto outcome = run_job_queue_once(world.app, *world.state, std::nullopt, services);
    ASSERT_FALSE(outcome) << "attempt " << attempt;
    EXPECT_EQ(outcome.error().message(), "model offline");
    EXPECT_EQ(world.status_of(id), statuses[attempt]) << "attempt " << attempt;
    const bool last = attempt == 2;
    const auto expected = last ? std::vector<std::string>{"task.start", "runner-status", "task_failed", "task.finish",
                                                          "runner-status"}
                               : std::vector<std::string>{"task.start", "runner-status", "task.finish",
                                                          "runner-status"};
    EXPECT_EQ(event_labels(world.app), expected) << "attempt " << attempt;
    const auto finish = checkpoints_of(world.app, "task.finish").at(0);
    EXPECT_EQ(finish["summary"], "Scheduled task execution failed");
    // The checkpoint describes this attempt, so it says failed even while the stored execution
    // says retrying or dead_lettered.
    EXPECT_EQ(finish["payload"]["status"], "failed");
    EXPECT_EQ(finish["payload"]["error"], "model offline");
  }
  const Json failed = world.app.payloads_of("kestrix:task-event").at(0);
  EXPECT_EQ(failed["summary"], "model offline");
  // With no source task on the definition, the event falls back to the execution id and the job
  // kind, unlike the scheduled case above.
  EXPECT_EQ(failed["taskId"], id);
  EXPECT_EQ(failed["taskKind"], "agent-task");
  EXPECT_EQ(failed["artifactCount"], 0);
  EXPECT_EQ(failed["sessionId"], nullptr);
  EXPECT_EQ(run.titles->size(), 3u);
}

TEST(KestrixRunnerPass, ALiveRunIsNeitherClaimedAgainNorRecoveredWhileItLasts) {
  RunnerWorld world;
  world.add_definition("def-1", "Long essay");
  const std::string id = world.add_queued_execution("def-1");
  RunLatch latch;
  int runs = 0;
  auto services = services_with([&](const state::AppHandle&, AppState&, std::string, const std::string&,
                                    const std::optional<std::string>&, const std::optional<std::string>&,
                                    const std::string&) -> Result<Json> {
    ++runs;
    latch.arrive_and_wait();
    return Json{{"response", "done"}};
  });
  auto first = std::async(std::launch::async,
                          [&] { return run_job_queue_once(world.app, *world.state, std::nullopt, services); });
  // The run is now held inside the latch, so the checks below meet an execution that is surely
  // running. Without this wait they could get ahead of the claim.
  ASSERT_TRUE(latch.wait_arrived());
  EXPECT_TRUE(is_live_run(id));

  // Its heartbeat long overdue, the stale recovery leaves it to the run that owns it;
  // cancelled meanwhile, a run-now pass does not start it a second time.
  world.change([&](store::AppStore& store) { recover_stale_job_executions(store, now_ms() + 120'000); });
  EXPECT_EQ(world.status_of(id), "running");
  world.change([&](store::AppStore& store) {
    ASSERT_TRUE(mark_execution_cancelled(store.kestrix_job_executions, id, "user stop"));
  });
  // Passing the id asks for this one execution instead of the next in the queue. The pass answers
  // with an empty optional, not an error, because the first run still owns it.
  auto again = run_job_queue_once(world.app, *world.state, id, services);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(world.status_of(id), "cancelled");

  latch.open();
  auto outcome = first.get();
  ASSERT_TRUE(outcome) << outcome.error();
  // The counter needs no lock: first.get() returns after the worker thread has finished, so its
  // write is visible here.
  EXPECT_EQ(runs, 1);
  // The run came back with a good result, yet the cancellation stored meanwhile stands; finishing
  // must not overwrite it with succeeded.
  EXPECT_EQ(world.status_of(id), "cancelled");
  EXPECT_FALSE(is_live_run(id));
}

// An app handle whose delivery of the start checkpoint blows up with something that is
// not a standard exception, as a broken front-end bridge might.
class ThrowingOnStart : public testing::EventRecorder {
 public:
  // The name is tested first because nlohmann's const operator[] needs the key to exist, and other
  // events may have no payload member. An int is thrown so that a handler for std::exception alone
  // would miss it.
  void emit(std::string_view name, const Json& payload) const override {
    if (name == "runtime:event" && payload["payload"].value("checkpointType", "") == "task.start") throw 7;
    EventRecorder::emit(name, payload);
  }
};

TEST(KestrixRunnerPass, AnAbnormalEndAfterTheStartStillRecordsTheFailureAndFreesTheRun) {
  RunnerWorld world;
  world.add_definition("def-1", "Weekly recap");
  const std::string id = world.add_queued_execution("def-1");
  ThrowingOnStart app;
  RecordingRun run;
  auto outcome = run_job_queue_once(app, *world.state, std::nullopt, services_with(run.answering(Json{})));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Kestrix run ended abnormally");
  // The start checkpoint goes out before the run is called, so the throw means the model was not
  // asked at all. The claim had already been stored, which is why the failure must still be
  // recorded.
  EXPECT_TRUE(run.titles->empty());
  const auto execution = world.execution(id);
  EXPECT_EQ(execution.status, "retrying");
  EXPECT_EQ(execution.last_error, "Kestrix run ended abnormally");
  EXPECT_FALSE(is_live_run(id));

  // A run that throws is a failed run like any other, announced as such.
  world.requeue_retries();
  auto thrown = run_job_queue_once(world.app, *world.state, std::nullopt,
                                   services_with([](const state::AppHandle&, AppState&, std::string, const std::string&,
                                                    const std::optional<std::string>&,
                                                    const std::optional<std::string>&,
                                                    const std::string&) -> Result<Json> {
                                     throw std::runtime_error("socket closed");
                                   }));
  ASSERT_FALSE(thrown);
  // A standard exception adds its what() text after the fixed prefix; the int thrown above had no
  // text to add, so there the prefix stands alone.
  EXPECT_EQ(thrown.error().message(), "Kestrix run ended abnormally: socket closed");
  EXPECT_EQ(world.status_of(id), "retrying");
  EXPECT_EQ(checkpoints_of(world.app, "task.finish").at(0)["payload"]["error"], thrown.error().message());
  EXPECT_FALSE(is_live_run(id));
}

TEST(KestrixRunnerPass, APoisonedStoreLockIsThePassErrorAndSendsNothing) {
  RunnerWorld world;
  world.add_definition("def-1", "Morning post");
  world.add_queued_execution("def-1");
  // An exception leaving the callback poisons the store lock, so later access reports an error.
  // The pass must hand that error back before claiming or announcing anything, and the snapshot
  // below is dropped silently.
  EXPECT_THROW((void)world.state->store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "x"),
               std::runtime_error);
  RecordingRun run;
  auto outcome = run_job_queue_once(world.app, *world.state, std::nullopt, services_with(run.answering(Json{})));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "状态锁已损坏");
  emit_scheduler_snapshot(world.app, *world.state);
  EXPECT_TRUE(world.app.events().empty());
}

TEST(KestrixRunnerPass, TheSnapshotCarriesTheKestrixStateView) {
  RunnerWorld world;
  emit_scheduler_snapshot(world.app, *world.state);
  const auto expected = world.read([](const store::AppStore& store) { return workspace::loaders::kestrix_state_value(store.kestrix_state); });
  EXPECT_EQ(world.app.payloads_of("kestrix:runner-status"), std::vector<Json>{expected});
}

TEST(KestrixExecutionHeartbeat, StampsWhileRunningEndsWhenTheExecutionStopsAndWritesNothingAfterStop) {
  RunnerWorld world;
  world.add_definition("def-1", "Morning post");
  const std::string id = world.add_queued_execution("def-1");
  auto stamp = [&] { return world.execution(id).last_heartbeat_at; };

  // Queued: the first beat finds nothing to stamp and the heartbeat ends by itself.
  auto idle = heartbeat::start_execution_heartbeat(world.app, *world.state, id, 20ms);
  // Five times the 20 ms interval, enough for several beats if the heartbeat had not ended.
  // Calling stop() on one that already ended must also work.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stamp(), std::nullopt);
  idle.stop();

  world.change([&](store::AppStore& store) {
    // An execution has to be claimed before it can be marked running. The stamp is then set to the
    // marker value 1, so any real beat shows up as a change.
    ASSERT_TRUE(claim_execution(store, now_ms(), std::nullopt));
    ASSERT_TRUE(mark_execution_running(store, id));
    store.kestrix_job_executions.front().last_heartbeat_at = "1";
  });
  auto beating = heartbeat::start_execution_heartbeat(world.app, *world.state, id, 20ms);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polls up to 5 seconds instead of sleeping a fixed time, so a slow machine does not fail the
  // test and a fast one moves on at once.
  while (stamp() == std::optional<std::string>("1") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_NE(stamp(), std::optional<std::string>("1"));
  beating.stop();
  // Written after stop() returned: a beat still in flight or a later one would replace the 2 with
  // a fresh time within the 100 ms wait.
  world.change([](store::AppStore& store) { store.kestrix_job_executions.front().last_heartbeat_at = "2"; });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stamp(), std::optional<std::string>("2"));
}

}  // namespace
}  // namespace vantor::scheduler::job_runtime
