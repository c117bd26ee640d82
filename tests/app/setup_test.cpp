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

struct Fixture {
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state = make_app_state(home.root() / "Vantor" / "vantor-state.json", store::AppStore{});
  std::shared_ptr<const state::ManagedAppHandle> app = std::make_shared<state::ManagedAppHandle>(recorder, state);
  std::mutex calls_lock;
  std::vector<std::string> calls;

  void record(const std::string& name) {
    std::lock_guard guard(calls_lock);
    calls.push_back(name);
  }
  // The calls among `names`, in the order they came.
  std::vector<std::string> calls_of(std::initializer_list<std::string> names) {
    std::lock_guard guard(calls_lock);
    std::vector<std::string> kept;
    for (const std::string& call : calls) {
      if (std::find(names.begin(), names.end(), call) != names.end()) kept.push_back(call);
    }
    return kept;
  }

  Fixture() { (void)app_test::logging_root(); }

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
  const std::string marker = make_id("profile-unwritable");
  SetupHooks hooks;
  // The knowledge catalog is readied beside the first answers, off the setup thread.
  std::promise<void> knowledge_ran;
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
  // The profile files, the media runtime and the warm-up follow the first answers, in
  // that order; the profile folder is held before the step returns.
  await_start_steps();

  EXPECT_EQ(f.calls_of({"auth", "hold", "kestrix", "daemon", "skills"}),
            (std::vector<std::string>{"auth", "hold", "kestrix", "daemon", "skills"}));
  EXPECT_EQ(f.calls_of({"hold", "profile", "media"}), (std::vector<std::string>{"hold", "profile", "media"}));
  EXPECT_EQ(knowledge_ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(app_test::logged("[Vantor AI profile init] " + marker));
  EXPECT_EQ(f.recorder->payloads_of("indexing:status").size(), 1u);
  EXPECT_EQ(f.recorder->events().front().name, "indexing:status");
  // The three runtime modes are warm.
  auto warmed = f.state->runtime_warm_state.with([](const auto& cache) { return cache.entries.size(); }, "");
  EXPECT_EQ(*warmed, 3u);
  EXPECT_NE(state::global_app_handle(), nullptr);
}

TEST(SetupStep, SignedInStartsTheCloudRefreshAndAuthFailureSkipsIt) {
  for (Result<bool> signed_in : {Result<bool>(true), Result<bool>(fail("cache unreadable"))}) {
    Fixture f;
    SetupHooks hooks;
    hooks.initialize_auth_runtime = [&] { return signed_in; };
    int refreshes = 0;
    hooks.trigger_official_cached_data_refresh = [&] { ++refreshes; };
    (void)run_setup_step(f.app, hooks);
    await_start_steps();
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
  ASSERT_TRUE(logging::panic_hook::mark_runtime_started(app_test::logging_root()));
  handle_run_event(*f.app, hooks, RunEvent::ExitRequested);
  handle_run_event(*f.app, hooks, RunEvent::Exit);
  EXPECT_EQ(stops, 2);
  auto receipt = logging::panic_hook::load_runtime_state(app_test::logging_root());
  ASSERT_TRUE(receipt);
  EXPECT_FALSE(receipt->unclean_shutdown);
}

}  // namespace
}  // namespace vantor::app
