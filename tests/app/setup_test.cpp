/*
 * Drives the start-up step and the exit events through hooks that record their name, block on a
 * promise or return a chosen result, so order and waiting can be observed without the real
 * runtimes. A test fills in the hooks, calls run_setup_step() and then await_start_steps(),
 * because part of the work finishes after the step has returned. The assertions read the recorded
 * calls, the event recorder, the log and the warm state cache. The last test feeds exit events to
 * handle_run_event() and reads back the receipt left on disk.
 */
#include "app/setup.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <initializer_list>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/app_test_support.h"
#include "base/clock.h"
#include "logging/panic_hook.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::app {
namespace {

// Members are built in declaration order: `state` needs `home`, and `app` needs both `recorder`
// and `state`, so moving one can break the initializers below it. Hooks made here point back at
// the fixture, so it has to outlive the work they are handed to.
struct Fixture {
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state = make_app_state(home.root() / "Vantor" / "vantor-state.json", store::AppStore{});
  std::shared_ptr<const state::ManagedAppHandle> app = std::make_shared<state::ManagedAppHandle>(recorder, state);
  std::mutex calls_lock;
  std::vector<std::string> calls;

  // Hooks may run on the setup thread or beside it, so the list is only touched under the lock.
  void record(const std::string& name) {
    std::lock_guard guard(calls_lock);
    calls.push_back(name);
  }
  // The calls among `names`, in the order they came.
  std::vector<std::string> calls_of(std::initializer_list<std::string> names) {
    // Filtering lets a test compare just the calls whose relative order is promised, and ignore
    // the ones that may fall anywhere between them.
    std::lock_guard guard(calls_lock);
    std::vector<std::string> kept;
    for (const std::string& call : calls) {
      if (std::find(names.begin(), names.end(), call) != names.end()) kept.push_back(call);
    }
    return kept;
  }

  // Only the call matters here; the returned root is dropped, and a test that needs it asks again.
  Fixture() { (void)app_test::logging_root(); }

  // The name and error are copied into the returned function, but the fixture is held by pointer.
  // A failing step records itself before it returns the error, so it still shows up in calls_of().
  std::function<Result<void>()> step(std::string name, std::optional<std::string> error = std::nullopt) {
    return [this, name, error]() -> Result<void> {
      record(name);
      if (error) return fail(*error);
      return {};
    };
  }
};

TEST(SetupStep, RestoresRunInOrderAndAFailureIsOneWarningLine) {
  Fixture f;
  // The marker goes into the error text, which ties the log line looked up at the end to this
  // test's failing step.
  const std::string marker = make_id("profile-unwritable");
  SetupHooks hooks;
  // The knowledge catalog is readied beside the first answers, off the setup thread.
  std::promise<void> knowledge_ran;
  // A promise can be set only once, so a second call of this hook would throw instead of passing
  // unnoticed.
  hooks.knowledge_index_initialize = [&]() -> Result<void> {
    knowledge_ran.set_value();
    return {};
  };
  hooks.initialize_auth_runtime = [&]() -> Result<bool> {
    f.record("auth");
    return false;  // signed out
  };
  hooks.trigger_official_cached_data_refresh = [&] { f.record("cloud-refresh"); };
  hooks.ensure_kestrix_profile_files = f.step("profile", marker);
  hooks.ensure_kestrix_runtime_running = f.step("kestrix");
  hooks.ensure_media_generation_runtime_running = f.step("media");
  hooks.ensure_assistant_daemon_running = f.step("daemon");
  hooks.refresh_skill_store_catalog = f.step("skills");
  hooks.hold_kestrix_profile_folder = [&] { f.record("hold"); };
  auto housekeeping = run_setup_step(f.app, hooks);
  ASSERT_NE(housekeeping, nullptr);
  // The profile files, the media runtime and the warm-up follow the first answers; the
  // profile folder is held before the step returns.
  await_start_steps();

  // Three comparisons instead of one list: "profile" and "media" must each come after "hold", but
  // their place among "kestrix", "daemon" and "skills" is left open.
  EXPECT_EQ(f.calls_of({"auth", "hold", "kestrix", "daemon", "skills"}),
            (std::vector<std::string>{"auth", "hold", "kestrix", "daemon", "skills"}));
  EXPECT_EQ(f.calls_of({"hold", "profile"}), (std::vector<std::string>{"hold", "profile"}));
  EXPECT_EQ(f.calls_of({"hold", "media"}), (std::vector<std::string>{"hold", "media"}));
  EXPECT_EQ(knowledge_ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The failed profile step costs one log line and nothing more: "media" was recorded and the
  // modes are warm all the same.
  EXPECT_TRUE(app_test::logged("[Vantor AI profile init] " + marker));
  EXPECT_EQ(f.recorder->payloads_of("indexing:status").size(), 1u);
  EXPECT_EQ(f.recorder->events().front().name, "indexing:status");
  // The three runtime modes are warm.
  auto warmed = f.state->runtime_warm_state.with([](const auto& cache) { return cache.entries.size(); }, "");
  EXPECT_EQ(*warmed, 3u);
  EXPECT_NE(state::global_app_handle(), nullptr);
}

TEST(SetupStep, AChatWaitsForTheProfileFilesButNotForTheStartedStoresSave) {
  Fixture f;
  SetupHooks hooks;
  // One promise reports that the save hook has been entered, the other keeps it there, so the
  // checks in between run while the save is certainly unfinished.
  std::promise<void> save_started;
  std::promise<void> release_save;
  std::shared_future<void> save_released = release_save.get_future().share();
  hooks.save_started_store = [&]() -> Result<void> {
    save_started.set_value();
    save_released.wait();
    return {};
  };
  hooks.ensure_kestrix_profile_files = f.step("profile");
  hooks.ensure_media_generation_runtime_running = f.step("media");
  auto housekeeping = run_setup_step(f.app, hooks);
  ASSERT_EQ(save_started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  // Both waits block, so each gets its own thread. With the save held, the Profile wait must
  // return and the All wait must not.
  auto profile = std::async(std::launch::async, [] { await_start_steps(StartStepWait::Profile); });
  auto all = std::async(std::launch::async, [] { await_start_steps(StartStepWait::All); });
  ASSERT_EQ(profile.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(f.calls_of({"profile"}).size(), 1u);
  // The media runtime comes after the save, and every other waiting channel with it.
  EXPECT_EQ(all.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The short timeout above only shows that the wait is still pending; the empty list shows that
  // the media step has not begun either.
  EXPECT_TRUE(f.calls_of({"media"}).empty());
  release_save.set_value();
  ASSERT_EQ(all.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(f.calls_of({"media"}).size(), 1u);
  auto warmed = f.state->runtime_warm_state.with([](const auto& cache) { return cache.entries.size(); }, "");
  EXPECT_EQ(*warmed, 3u);

  for (const auto& [channel, wait] : std::initializer_list<std::pair<std::string_view, StartStepWait>>{
           {"chat:send-message", StartStepWait::Profile},
           {"chat:get-messages", StartStepWait::Profile},
           {"generation:list-jobs", StartStepWait::All},
           {"kestrix:status", StartStepWait::All},
           {"runtime:status", StartStepWait::All},
           {"sessions:list", StartStepWait::None},
           {"memory:list", StartStepWait::None}}) {
    EXPECT_EQ(channel_start_step_wait(channel), wait) << channel;
  }
}

TEST(SetupStep, SignedInStartsTheCloudRefreshAndAuthFailureSkipsIt) {
  for (Result<bool> signed_in : {Result<bool>(true), Result<bool>(fail("cache unreadable"))}) {
    Fixture f;
    SetupHooks hooks;
    hooks.initialize_auth_runtime = [&] { return signed_in; };
    // A plain int, read only after await_start_steps() has returned.
    int refreshes = 0;
    hooks.trigger_official_cached_data_refresh = [&] { ++refreshes; };
    (void)run_setup_step(f.app, hooks);
    await_start_steps();
    // The condition asks whether the result holds a value, not what the bool is. Result(true)
    // expects 1 and the failure expects 0; a signed-out Result(false) would also select 1, so it
    // cannot simply be added to this table.
    EXPECT_EQ(refreshes, signed_in ? 1 : 0);
  }
  EXPECT_TRUE(app_test::logged("[Vantor auth init] cache unreadable"));
}

TEST(RunEvents, ExitEventsStopTheMediaRuntimeAndMarkTheReceiptClean) {
  Fixture f;
  SetupHooks hooks;
  int stops = 0;
  hooks.stop_media_generation_runtime = [&] { ++stops; };
  handle_run_event(*f.app, hooks, RunEvent::Other);
  EXPECT_EQ(stops, 0);
  // Written before the exit events, so there is a receipt to load and its flag reflects what they
  // did.
  ASSERT_TRUE(logging::panic_hook::mark_runtime_started(app_test::logging_root()));
  handle_run_event(*f.app, hooks, RunEvent::ExitRequested);
  handle_run_event(*f.app, hooks, RunEvent::Exit);
  // ExitRequested and Exit each call the stop hook, so one shutdown may stop the media runtime
  // twice.
  EXPECT_EQ(stops, 2);
  auto receipt = logging::panic_hook::load_runtime_state(app_test::logging_root());
  ASSERT_TRUE(receipt);
  EXPECT_FALSE(receipt->unclean_shutdown);
}

}  // namespace
}  // namespace vantor::app
