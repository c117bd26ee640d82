/*
 * Sends Kestrix channel calls to the handler in-process and checks the JSON answers together with
 * their side effects. A test may seed an AppStore, hands it to a ChannelWorld, calls channels by
 * name, then reads the store, the runtime slot holding the loops, and the status events recorded
 * for the front end. Those events add up over a world's life, so expected counts grow from step to
 * step within a test. Two helpers replace slow or outside parts: a loopback chat model, and a run
 * that blocks until released. The prompt folder and runner services are replaced outside any
 * world, so they have to be put back afterwards.
 */
#include "commands/kestrix/channel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent_test_support.h"
#include "commands/kestrix/kestrix_store_world.h"
#include "commands/kestrix/manual_runs.h"
#include "helpers/prompt_library.h"
#include "kestrix/runtime.h"
#include "kestrix_profile/profile_files.h"
#include "runtime/subagents/subagent_provider_support.h"
#include "support/stub_server.h"

namespace vantor::commands::kestrix {
namespace kestrix_channel_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A managed application whose model route is a closed loopback port (so nothing leaves
// the machine), with the Kestrix channel handler to call.
struct ChannelWorld {
  agent_testing::ManagedApp m;

  // Tasks and settings have to be in the store before this point: it is moved into the
  // application, and the caller's copy is spent.
  explicit ChannelWorld(store::AppStore store = {}, std::string endpoint = "http://127.0.0.1:9/v1")
      : m(agent_testing::with_model(std::move(store), std::move(endpoint))) {}

  // Gives the raw outcome, so a test can tell a channel that was declined from one that was
  // handled and answered with an error.
  ChannelOutcome outcome(const std::string& channel, Json payload = Json::object(),
                         ChannelCaller caller = ChannelCaller::front_end) {
    return handle_kestrix_channel(*m.app, *m.state, ChannelCall(channel, std::move(payload), caller));
  }
  // For channels that must be handled. The check is an EXPECT because gtest's ASSERT macros cannot
  // be used in a function that returns a value; a declined name is recorded as a failure and the
  // code goes on.
  Result<Json> call(const std::string& channel, Json payload = Json::object()) {
    auto answer = outcome(channel, std::move(payload));
    EXPECT_FALSE(answer.is_not_mine()) << channel;
    return std::move(answer).into_result();
  }
  // An unexpected success comes back as bracketed text, so comparing it with the wanted message
  // fails and prints the answer instead of reading an error that does not exist.
  std::string error_of(const std::string& channel, Json payload) {
    auto answer = call(channel, std::move(payload));
    return answer ? "(answered " + answer->dump() + ")" : answer.error().message();
  }
  // Counts every status event since the world was built, not those since the last call.
  std::size_t status_events() const { return m.events->payloads_of("kestrix:runner-status").size(); }
  // The slot is filled by runner-start and emptied by runner-stop, so a value in it means loops
  // are still held there.
  bool loops_kept() {
    return *m.state->kestrix_runtime.with([](auto& slot) { return slot.has_value(); }, "poisoned");
  }
};

// Order matters to the test that walks this list: runner-start comes directly before runner-stop,
// so the loops it starts are gone again by the end.
constexpr const char* kAllKestrixChannels[] = {
    "kestrix:runner-start", "kestrix:runner-stop", "kestrix:runner-status", "kestrix:runner-run-now",
    "kestrix:runner-set-config", "kestrix:runner-set-project", "kestrix:runner-list-scheduled",
    "kestrix:runner-add-scheduled", "kestrix:runner-remove-scheduled", "kestrix:runner-set-scheduled-enabled",
    "kestrix:runner-run-scheduled-now", "kestrix:runner-list-long-cycle", "kestrix:runner-add-long-cycle",
    "kestrix:runner-remove-long-cycle", "kestrix:runner-set-long-cycle-enabled", "kestrix:runner-run-long-cycle-now",
    "kestrix:runner-list-job-definitions", "kestrix:runner-list-job-executions", "kestrix:task-list",
    "kestrix:task-stats", "kestrix:task-create", "kestrix:task-update", "kestrix:task-cancel",
    "kestrix:task-preview", "kestrix:task-confirm", "kestrix:list-projects", "kestrix:project-section-update",
    "kestrix:learning-candidate-update", "kestrix:orchestration-plan", "kestrix:orchestration-registry",
    "kestrix:orchestration-create-run", "kestrix:media-plan-export", "kestrix:media-plan-render",
    "kestrix:xhs-package-export", "kestrix:publish-package-export", "kestrix:review-report-export",
    "kestrix:profile:get-bundle", "kestrix:profile:update-doc", "kestrix:profile:onboarding-status",
    "kestrix:profile:onboarding-turn", "kestrix:profile:save-initialization-progress",
    "kestrix:profile:complete-initialization", "kestrix:profile:start-style-definition",
    "kestrix:profile:complete-style-definition"};

TEST(KestrixChannel, TakesExactlyItsFortyFourNames) {
  // Ties the number in the test's name to the list at compile time; adding or dropping a channel
  // fails the build until both are changed.
  static_assert(std::size(kAllKestrixChannels) == 44);
  ChannelWorld world;
  // Each name is sent with an empty object, so rows that need an id answer with an error. That
  // still counts as handled.
  for (const char* name : kAllKestrixChannels) {
    // Each row answers something of its own (a value or its own error); none declines.
    EXPECT_FALSE(world.outcome(name).is_not_mine()) << name;
  }
  EXPECT_FALSE(world.loops_kept());  // runner-start's loops went with runner-stop
  // Near misses of real names: the bare prefix, other letter case, a blank before or after, a
  // missing prefix, and a real name with more text behind it. Names must match exactly, with no
  // trimming, case folding or prefix match.
  for (const char* other : {"kestrix:", "kestrix:made-up", "KESTRIX:RUNNER-START", "kestrix:runner-start ",
                            " kestrix:runner-stop", "kestrix:Runner-Status", "kestrix:profile", "runner-start",
                            "kestrix:task-list-all"}) {
    EXPECT_TRUE(world.outcome(other).is_not_mine()) << other;
  }
}

TEST(KestrixChannel, RunnerStartTwiceKeepsOnePairOfLoopsAndStopEmptiesTheSlot) {
  ChannelWorld world;
  auto first = world.call("kestrix:runner-start", Json{{"intervalMinutes", 15}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["enabled"], true);
  EXPECT_EQ((*first)["isTicking"], true);
  EXPECT_EQ((*first)["intervalMinutes"], 15);
  // The address serves only as an identity to compare after the second start and is never
  // followed. Reading through the slot is valid here because the first start was asserted to have
  // succeeded.
  const auto* loop = *world.m.state->kestrix_runtime.with([](auto& slot) { return slot->scheduler_loop.get(); }, "p");

  // Sent without an interval, so a repeated start is also accepted with an empty payload.
  ASSERT_TRUE(world.call("kestrix:runner-start"));
  EXPECT_EQ(*world.m.state->kestrix_runtime.with([](auto& slot) { return slot->scheduler_loop.get(); }, "p"), loop);
  // The second start creates no new loop but still sends its own status event, giving two.
  EXPECT_EQ(world.status_events(), 2u);

  auto stopped = world.call("kestrix:runner-stop");
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["enabled"], false);
  EXPECT_EQ((*stopped)["isTicking"], false);
  EXPECT_FALSE(world.loops_kept());
  // A stop with nothing running still clears the flags, answers and tells the front end.
  ASSERT_TRUE(world.call("kestrix:runner-stop"));
  // The newest event is last, so this looks at the one sent by the second stop.
  EXPECT_EQ(world.m.events->payloads_of("kestrix:runner-status").back()["enabled"], false);
}

TEST(KestrixChannel, SmallRowsAnswerAndTellTheFrontEndAsTheirTableSays) {
  store::AppStore store;
  // The task begins switched off and paused, so being switched on shows in both of its fields.
  auto paused = testing_support::sample_long_cycle_task("l-1");
  paused.enabled = false;
  paused.status = "paused";
  store.kestrix_state.long_cycle_tasks = {paused};
  ChannelWorld world(std::move(store));

  // Deprecated: answers, changes nothing, sends nothing.
  EXPECT_EQ(world.call("kestrix:runner-set-project", Json{{"projectId", "p"}}),
            Result<Json>(Json{{"deprecated", true}, {"success", true}}));
  EXPECT_EQ(world.status_events(), 0u);

  // No taskId: nothing is removed, still success and a status event.
  EXPECT_EQ(world.call("kestrix:runner-remove-scheduled"), Result<Json>(Json{{"success", true}}));
  EXPECT_EQ(world.status_events(), 1u);

  // "enabled" as the text "false" is no boolean and counts as missing: the task is
  // switched on, and the front end is told.
  auto text_switch = world.call("kestrix:runner-set-long-cycle-enabled", Json{{"taskId", "l-1"}, {"enabled", "false"}});
  ASSERT_TRUE(text_switch) << text_switch.error();
  auto tasks = world.call("kestrix:runner-list-long-cycle");
  ASSERT_TRUE(tasks);
  EXPECT_EQ((*tasks)[0]["enabled"], true);
  EXPECT_EQ(world.status_events(), 2u);
  // A real boolean false is honoured. It also switches the task off again, so the next call, which
  // leaves the flag out, has a visible change to make.
  ASSERT_TRUE(world.call("kestrix:runner-set-long-cycle-enabled", Json{{"taskId", "l-1"}, {"enabled", false}}));
  EXPECT_EQ(world.status_events(), 3u);
  // Without "enabled" the task is switched on.
  EXPECT_EQ(world.call("kestrix:runner-set-long-cycle-enabled", Json{{"taskId", "l-1"}}),
            Result<Json>(Json{{"success", true}}));
  tasks = world.call("kestrix:runner-list-long-cycle");
  ASSERT_TRUE(tasks);
  EXPECT_EQ((*tasks)[0]["enabled"], true);
  // The status follows the switch: the seeded task was "paused" and is now "running".
  EXPECT_EQ((*tasks)[0]["status"], "running");
  EXPECT_EQ(world.status_events(), 4u);
  // The event holds the long-cycle tasks as an object keyed by task id, while the list channel
  // answers with an array.
  EXPECT_EQ(world.m.events->payloads_of("kestrix:runner-status").back()["longCycleTasks"]["l-1"]["enabled"], true);

  // A setting of the wrong kind refuses the whole configuration, and no status goes out.
  auto refused = world.call("kestrix:runner-set-config", Json{{"maxAutomationPerTick", 3}, {"intervalMinutes", 2.5}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "请求参数 `intervalMinutes` 应为整数");
  // Still four, the count before the refused call: an error answer sends no event.
  EXPECT_EQ(world.status_events(), 4u);
  auto config = world.call("kestrix:runner-set-config", Json{{"maxAutomationPerTick", 3}});
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["maxAutomationPerTick"], 3);
  EXPECT_EQ(world.status_events(), 5u);
}

// A loopback model that answers every chat call and keeps the request bodies.
struct RunNowModel {
  testing::StubServer stub;
  // Guards the bodies, which the server's handler appends to while the test thread reads them.
  std::mutex mutex;
  std::vector<std::string> bodies;

  // The handler keeps a pointer to this object, so the model must stay in place for as long as the
  // server can be called.
  RunNowModel() {
    stub.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      {
        // The lock covers just the append and is gone before the reply is built, so writing an
        // answer does not hold up a reader.
        std::lock_guard lock(mutex);
        bodies.push_back(request.body);
      }
      subagent_testing::answer_chat_completion(request, response, "巡检完成");
    });
    stub.start();
  }
  // Returns a copy made under the lock, or an empty string when no request has arrived yet.
  std::string last_body() {
    std::lock_guard lock(mutex);
    return bodies.empty() ? std::string() : bodies.back();
  }
};

TEST(KestrixChannel, RunNowRunsTheLibraryPromptOrTheBuiltInOne) {
  RunNowModel model;
  // The endpoint ends in /v1 because the stub's route is /v1/chat/completions and the client adds
  // the rest.
  ChannelWorld world({}, model.stub.base_url() + "/v1");
  const fs::path library = world.m.home.root() / "prompt-library";
  fs::create_directories(library);
  // The folder exists but holds no prompt file yet, so the first run has to fall back on the
  // built-in text.
  helpers::set_prompt_library_root_override(library);

  auto run = world.call("kestrix:runner-run-now");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ((*run)["success"], true);
  EXPECT_EQ((*run)["run"]["response"], "巡检完成");
  EXPECT_TRUE((*run)["status"].contains("lastTickAt"));
  EXPECT_EQ(world.status_events(), 1u);
  // Parsing and dumping again turns any escaped characters in the request into plain UTF-8, so the
  // search works however the client encoded the Chinese text.
  EXPECT_NE(Json::parse(model.last_body()).dump().find("请为当前空间执行一次内容巡检，给出内容生产的下一步建议。"),
            std::string::npos);

  fs::create_directories(library / "runtime" / "kestrix");
  // The unnamed stream closes at the end of the statement, so the file is complete before the next
  // call. The same world picks it up, so the prompt is looked up per run and not kept from the
  // first one.
  std::ofstream(library / "runtime" / "kestrix" / "runner_run_now_default.txt") << "\n  盘点本周选题  \n";
  ASSERT_TRUE(world.call("kestrix:runner-run-now"));
  EXPECT_NE(Json::parse(model.last_body()).dump().find("盘点本周选题"), std::string::npos);
  // The override points into this world's home folder and is not tied to the world, so it is
  // cleared before later tests look for prompts.
  helpers::set_prompt_library_root_override(std::nullopt);
}

// A stand-in Kestrix run that holds until released, for the loops of one test.
struct HeldRun {
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are changed and read under the mutex. They are never reset, so one HeldRun serves
  // one hold.
  bool started = false;
  bool released = false;

  HeldRun() {
    scheduler::job_runtime::RunnerPassServices services;
    // The replacement run uses this object's mutex and flags, so a HeldRun must outlive every loop
    // that could still call it.
    services.run = [this](const state::AppHandle&, AppState&, std::string, const std::string&,
                          const std::optional<std::string>&, const std::optional<std::string>&,
                          const std::string&) -> Result<Json> {
      std::unique_lock lock(mutex);
      started = true;
      changed.notify_all();
      // Waiting gives up the lock, which lets the test set the flag. The 20 second limit keeps a
      // failed test from hanging, and the run answers with success whether it was released or
      // timed out.
      changed.wait_for(lock, 20s, [this] { return released; });
      return Json{{"artifacts", Json::array()}, {"response", "held"}, {"sessionId", "s"}, {"success", true}};
    };
    vantor::kestrix::replace_kestrix_runner_services_for_testing(std::move(services));
  }
  ~HeldRun() {
    // Waiting runs are let go before the services are put back.
    release();
    vantor::kestrix::replace_kestrix_runner_services_for_testing(std::nullopt);
  }
  // The flag is checked before waiting, so a run that began earlier still counts. Gives false
  // after 10 seconds without a start.
  bool wait_started() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [this] { return started; });
  }
  // The release is lasting: a run that begins later returns at once, and a second call, as from
  // the destructor, changes nothing.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(KestrixChannel, RunnerStopAnswersAtOnceWhileALoopIsInARun) {
  // Declared before the world so that it is destroyed after it; the loops may still use its lock
  // while the world goes down.
  HeldRun held;
  store::AppStore store;
  store.kestrix_state.scheduled_tasks = {testing_support::sample_scheduled_task("s-1")};
  ChannelWorld world(std::move(store));
  // Taken before any loop exists. Running loops hold shares of the state, so a return to this
  // number shows that they have let go.
  const long baseline = world.m.state.use_count();
  ASSERT_TRUE(world.call("kestrix:runner-start"));
  // The job-runner loop claims this execution (or one the scheduler queued itself).
  (void)enqueue_manual_scheduled_execution_in_store(*world.m.state, "s-1");
  // Without this wait the stop could arrive before the run, and the test would pass without
  // showing anything about a busy loop.
  ASSERT_TRUE(held.wait_started());

  const auto asked = std::chrono::steady_clock::now();
  auto stopped = world.call("kestrix:runner-stop");
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(stopped) << stopped.error();
  // The held run never ends by itself, so a stop that waited for it would not answer at all.
  EXPECT_LT(took, 5s);
  EXPECT_EQ((*stopped)["enabled"], false);
  EXPECT_FALSE(world.loops_kept());

  // The run was not cut short: it finishes its pass, and only then are the stopped loops
  // (and the state they kept alive) let go.
  held.release();
  EXPECT_TRUE(agent_testing::ManagedApp::eventually(
      [&] {
        // The list is checked for being empty first, because front() on an empty list is
        // undefined.
        return world.m.read([](const store::AppStore& s) {
          return !s.kestrix_job_executions.empty() && s.kestrix_job_executions.front().status == "succeeded";
        });
      },
      10s));
  EXPECT_TRUE(agent_testing::ManagedApp::eventually([&] { return world.m.state.use_count() == baseline; }, 10s));
}

TEST(KestrixChannel, ProfileRowsShapeTheirAnswers) {
  ChannelWorld world;
  auto root = kestrix_profile::kestrix_profile_root(*world.m.state);
  ASSERT_TRUE(root) << root.error();
  // Creates the profile files first, so the state file written below lands in a folder that
  // exists.
  ASSERT_TRUE(kestrix_profile::ensure_kestrix_profile_files(*world.m.state));

  // Onboarding counts as completed only for a text with something besides blanks: "  \t", null and
  // the number 17 all give false, while "1700000000000" gives true.
  for (const auto& [completed_at, completed] :
       std::vector<std::pair<Json, bool>>{{Json("  \t"), false}, {Json(nullptr), false}, {Json(17), false},
                                          {Json("1700000000000"), true}}) {
    std::ofstream(*root / "onboarding-state.json", std::ios::trunc) << Json{{"completedAt", completed_at}}.dump();
    auto status = world.call("kestrix:profile:onboarding-status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["completed"], completed) << completed_at;
    EXPECT_EQ((*status)["success"], true);
  }
  // The last case left a completed state behind; removing it lets the steps below start without
  // one.
  fs::remove(*root / "onboarding-state.json");

  // The markdown is valid here, so the error can only come from the absent docType. In the next
  // call the type is given and blank markdown counts as missing.
  EXPECT_EQ(world.error_of("kestrix:profile:update-doc", Json{{"markdown", "# x"}}), "docType is required");
  EXPECT_EQ(world.error_of("kestrix:profile:update-doc", Json{{"docType", "soul"}, {"markdown", "  "}}),
            "markdown is required");
  auto updated = world.call("kestrix:profile:update-doc",
                            Json{{"docType", "soul"}, {"markdown", "# 灵魂\n稳"}, {"reason", " 用户修改 "}});
  ASSERT_TRUE(updated) << updated.error();
  // The blanks around the reason are removed before it is answered.
  EXPECT_EQ((*updated)["reason"], "用户修改");
  EXPECT_EQ((*updated)["docType"], "soul");

  // A step that is not a whole number is refused, naming it.
  for (const Json& step : {Json(2.5), Json("3")}) {
    auto refused = world.call("kestrix:profile:save-initialization-progress", Json{{"stepIndex", step}});
    ASSERT_FALSE(refused) << step;
    EXPECT_EQ(refused.error().message(), "请求参数 `stepIndex` 应为整数") << step;
  }
  // A missing step means 0 and is no error, unlike a step of the wrong kind. Missing answers
  // likewise become an empty object.
  for (const auto& [payload, expected] : std::vector<std::pair<Json, int>>{{Json::object(), 0}, {Json{{"stepIndex", 4}}, 4}}) {
    auto saved = world.call("kestrix:profile:save-initialization-progress", payload);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["state"]["uiFlow"]["draft"]["stepIndex"], expected) << payload;
    EXPECT_EQ((*saved)["state"]["uiFlow"]["draft"]["answers"], Json::object());
  }

  auto started = world.call("kestrix:profile:start-style-definition");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["state"]["styleDefinitionSkill"]["source"], "manual");
  EXPECT_EQ((*started)["success"], true);

  // Read after the update above, so the soul text must be the markdown stored there.
  auto bundle = world.call("kestrix:profile:get-bundle");
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ((*bundle)["activeSpaceId"], "default");
  EXPECT_EQ((*bundle)["profileRoot"], root->string());
  EXPECT_EQ((*bundle)["soul"], "# 灵魂\n稳");
  // Each of these documents is given twice, at the top level and under "files", and the two copies
  // must agree.
  for (const char* key : {"agent", "soul", "identity", "user", "creatorProfile", "bootstrap"}) {
    EXPECT_EQ((*bundle)["files"][key], (*bundle)[key]) << key;
  }
  EXPECT_TRUE((*bundle)["styleProfile"].is_object());
  EXPECT_TRUE((*bundle)["onboardingState"].is_object());
}

TEST(KestrixChannel, OnboardingTurnWithoutInputIsHandedTheEmptyText) {
  ChannelWorld world;
  auto turn = world.call("kestrix:profile:onboarding-turn");
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_EQ((*turn)["success"], true);
  EXPECT_EQ((*turn)["handled"], true);
  EXPECT_EQ((*turn)["result"]["completed"], false);
  // Only the kind of the reply is fixed, so its wording can change without breaking the test.
  EXPECT_TRUE((*turn)["result"]["responseText"].is_string());
}

}  // namespace kestrix_channel_test
}  // namespace vantor::commands::kestrix
