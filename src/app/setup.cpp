#include "app/setup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "backup/service.h"
#include "app/failure_line.h"
#include "base/async.h"
#include "commands/state_access.h"
#include "interactive_runtime_shared/chat_run_state.h"
#include "logging/logging.h"
#include "logging/report_record.h"
#include "logging/reports.h"
#include "persistence/store_io.h"
#include "platform/process.h"
#include "runtime/warm_cache.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "workspace/app_shared.h"

namespace vantor::app {

namespace {

// How long the knowledge index's start waits after the setup, so that the first requests
// (a chat turn sent as the program opens) come in before it, and the longest it then
// waits for the chat turns to end.
constexpr std::chrono::milliseconds kKnowledgeStartDelay{300};
constexpr std::chrono::milliseconds kLongestKnowledgeStartWait{5000};
constexpr std::chrono::milliseconds kKnowledgeStartStep{100};

// Runs one restore; a failure (or an escaping exception) becomes its warning record.
template <class F>
void restore(std::string_view label, std::string_view category, std::string_view event,
             const F& step) {
  if (!step) return;
  try {
    auto done = step();
    if (!done) emit_startup_failure_line(label, category, event, done.error().message());
  } catch (const std::exception& error) {
    emit_startup_failure_line(label, category, event, error.what());
  }
}

struct StartSteps {
  std::mutex lock;
  std::condition_variable done;
  int running = 0;
  // Of those, the writing of the AI profile files.
  int profile_running = 0;
};

StartSteps& start_steps() {
  static StartSteps steps;
  return steps;
}

void finish_start_steps(int StartSteps::*counter) {
  {
    std::lock_guard guard(start_steps().lock);
    --(start_steps().*counter);
  }
  start_steps().done.notify_all();
}

// The knowledge index's start, made once: by the setup's task after a quiet moment, or
// by the first knowledge channel if it comes sooner; a second caller waits for the first.
struct KnowledgeStart {
  std::mutex lock;
  std::condition_variable done;
  std::function<Result<void>()> step;  // set by the setup step until the start is made
  bool running = false;
};

KnowledgeStart& knowledge_start() {
  static auto* start = new KnowledgeStart();  // never destroyed: a pool task may use it at the exit
  return *start;
}

}  // namespace

void start_knowledge_index_now() {
  KnowledgeStart& start = knowledge_start();
  std::function<Result<void>()> step;
  {
    std::unique_lock guard(start.lock);
    start.done.wait(guard, [&] { return !start.running; });
    if (!start.step) return;
    step = std::exchange(start.step, {});
    start.running = true;
  }
  restore("knowledge index init", "workspace", "startup.knowledge_index_init_failed", step);
  {
    std::lock_guard guard(start.lock);
    start.running = false;
  }
  start.done.notify_all();
}

bool channel_starts_knowledge_index(std::string_view channel) { return channel.starts_with("knowledge:"); }

namespace {

int steps_left(const StartSteps& steps, StartStepWait wait) {
  return wait == StartStepWait::Profile ? steps.profile_running : steps.running;
}

}  // namespace

void await_start_steps(StartStepWait wait) {
  if (wait == StartStepWait::None) return;
  StartSteps& steps = start_steps();
  std::unique_lock guard(steps.lock);
  steps.done.wait(guard, [&] { return steps_left(steps, wait) == 0; });
}

bool start_steps_left(StartStepWait wait) {
  if (wait == StartStepWait::None) return false;
  StartSteps& steps = start_steps();
  std::lock_guard guard(steps.lock);
  return steps_left(steps, wait) > 0;
}

StartStepWait channel_start_step_wait(std::string_view channel) {
  // A chat turn reads the profile files, and its tools may read them as workspace files
  // the profile folder's hold does not cover. It builds its prompt for its session, never
  // from the warm modes, and reads neither the media runtime (a generation starts it
  // itself) nor the started store's save, which with a large store takes most of a second.
  if (channel.starts_with("chat:")) return StartStepWait::Profile;
  // Media jobs and the runtime's status; the runtime summary and the reports that carry
  // it; the AI profile and onboarding.
  constexpr std::string_view kPrefixes[] = {"generation:", "debug:", "logs:", "ai:", "wander:", "runtime:", "kestrix"};
  for (std::string_view prefix : kPrefixes) {
    if (channel.starts_with(prefix)) return StartStepWait::All;
  }
  return StartStepWait::None;
}

std::unique_ptr<HousekeepingTask> run_setup_step(const std::shared_ptr<const state::ManagedAppHandle>& app,
                                                 const SetupHooks& hooks) {
  (void)state::set_global_app_handle(app);
  state::emit_best_effort(*app, "indexing:status", workspace::default_indexing_stats());

  AppState& state = app->state();
  auto recovery = logging::create_startup_recovery_report_if_needed(commands::logging_access(state));
  if (recovery && *recovery) {
    state::emit_best_effort(*app, "diagnostics:report-pending", logging::event::to_value_json(**recovery));
  }

  // The catalog is made ready, its folders watched and its first build queued after the
  // first answers rather than before them: a moment after the setup, once no chat turn
  // runs (or after a while at most), unless a knowledge channel comes first. In a fresh
  // home, making the catalog and building even an empty folder cost about a third of
  // the processor time of a first turn, which on two cores that turn would otherwise
  // wait for.
  if (hooks.knowledge_index_initialize) {
    {
      std::lock_guard guard(knowledge_start().lock);
      knowledge_start().step = hooks.knowledge_index_initialize;
    }
    base::post_blocking([] {
      if (!base::sleep_for(kKnowledgeStartDelay)) return;
      // Looked at in short steps, so a quit meanwhile is not held up: the next start
      // makes it then.
      const auto give_up_at = std::chrono::steady_clock::now() + kLongestKnowledgeStartWait;
      while (!interactive_runtime_shared::wait_for_chat_turns_to_end(kKnowledgeStartStep) &&
             std::chrono::steady_clock::now() < give_up_at) {
        if (base::process_stop_flag().stop_requested()) return;
      }
      if (base::process_stop_flag().stop_requested()) return;
      start_knowledge_index_now();
    });
  }
  if (hooks.initialize_auth_runtime) {
    std::function<Result<void>()> auth = [&]() -> Result<void> {
      auto logged_in = hooks.initialize_auth_runtime();
      if (!logged_in) return fail(logged_in.error());
      if (*logged_in && hooks.trigger_official_cached_data_refresh) {
        hooks.trigger_official_cached_data_refresh();
      }
      return {};
    };
    restore("auth init", "auth", "startup.auth_init_failed", auth);
  }
  // The profile folder is held from here, before any answer, to the end of its write.
  if (hooks.hold_kestrix_profile_folder) hooks.hold_kestrix_profile_folder();
  {
    std::lock_guard guard(start_steps().lock);
    ++start_steps().running;
    ++start_steps().profile_running;
  }
  // The channels that wait for these steps hold pool workers meanwhile, as many as
  // requests come: the steps' own pool tasks go ahead of them. Two lines of steps run side
  // by side, so a chat turn waits for the profile files alone; whichever line ends last
  // lets the other channels go.
  auto priority = std::make_shared<const base::PriorityWork>();
  auto left = std::make_shared<std::atomic<int>>(2);
  auto end_one = [priority, left] {
    if (left->fetch_sub(1) != 1) return;
    // Loading a large store, its first save and the warm-up each build and drop texts of
    // every record (tens of MiB with tens of thousands of memories); the threads' heaps
    // would keep those pages for as long as the program runs.
    platform::process::release_free_memory();
    priority->end();
    finish_start_steps(&StartSteps::running);
  };
  // Whatever a step throws, the channels waiting for these steps are let go.
  struct Finished {
    std::function<void()> finish;
    ~Finished() { finish(); }
  };
  auto profile_steps = [app, end_one, profile = hooks.ensure_kestrix_profile_files] {
    Finished finished{end_one};
    {
      Finished written{[] { finish_start_steps(&StartSteps::profile_running); }};
      restore("AI profile init", "daemon", "startup.kestrix_profile_init_failed", profile);
    }
    std::function<Result<void>()> warmup = [&] {
      return runtime::refresh_runtime_warm_state(app->state(), runtime::warmed_runtime_modes());
    };
    restore("runtime warmup", "runtime.task", "startup.runtime_warmup_failed", warmup);
  };
  auto other_steps = [end_one, save = hooks.save_started_store, media = hooks.ensure_media_generation_runtime_running] {
    Finished finished{end_one};
    restore("store persist", "app.lifecycle", "startup.persist_store_failed", save);
    restore("media generation runtime restore", "daemon", "startup.media_generation_runtime_restore_failed",
            media);
  };
  for (std::function<void()> steps : {std::function<void()>(profile_steps), std::function<void()>(other_steps)}) {
    try {
      priority->post(steps);
    } catch (...) {
      // Nothing could be posted: the steps run here, before the first answer.
      steps();
    }
  }
  restore("AI runtime restore", "daemon", "startup.kestrix_runtime_restore_failed",
          hooks.ensure_kestrix_runtime_running);
  restore("assistant daemon restore", "daemon", "startup.assistant_daemon_restore_failed",
          hooks.ensure_assistant_daemon_running);
  restore("skill catalog refresh", "runtime.task", "startup.skill_catalog_refresh_failed",
          hooks.refresh_skill_store_catalog);
  // The backup schedule runs from the start, whether or not the page is ever opened.
  backup::backup_service(state).start(state);

  return run_startup_background_housekeeping(hooks.housekeeping);
}

void handle_run_event(const state::ManagedAppHandle& app, const SetupHooks& hooks, RunEvent event) {
  if (event != RunEvent::ExitRequested && event != RunEvent::Exit) return;
  // A runtime restored after this stop would outlive the exit.
  await_start_steps();
  if (hooks.stop_media_generation_runtime) {
    try {
      hooks.stop_media_generation_runtime();
    } catch (const std::exception&) {
      // Quitting goes on whatever the runtime does.
    }
  }
  // A change made just before quitting may still wait for the debounced background
  // save, or the last save failed (a full disk since freed): write it now so it is not
  // lost with the process.
  AppState& state = app.state();
  if (persistence::store_changes_unsaved(state)) (void)persistence::persist_store_now(state);
  logging::mark_clean_shutdown_global();
}

}  // namespace vantor::app
