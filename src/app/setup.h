#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/housekeeping.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"

namespace vantor::app {

// The restores of the long-lived runtimes of other areas that the setup step starts,
// each filled in by its area at start-up. A restore left unset is skipped.
struct SetupHooks {
  std::function<Result<void>()> knowledge_index_initialize;
  // The first save of a fresh home's store, when start-up left it for the setup step.
  std::function<Result<void>()> save_started_store;
  // Loads the sign-in cache into the application state; answers whether the user is
  // signed in.
  std::function<Result<bool>()> initialize_auth_runtime;
  // Starts a background refresh of the cached cloud account data (not awaited).
  std::function<void()> trigger_official_cached_data_refresh;
  // Holds every use of the AI profile folder until ensure_kestrix_profile_files has run
  // (which releases it), so the files can be written after serving begins.
  std::function<void()> hold_kestrix_profile_folder;
  std::function<Result<void>()> ensure_kestrix_profile_files;
  std::function<Result<void>()> ensure_kestrix_runtime_running;
  std::function<Result<void>()> ensure_media_generation_runtime_running;
  // Restore mode: the listener starts only when the stored assistant state is both
  // enabled and set to start automatically.
  std::function<Result<void>()> ensure_assistant_daemon_running;
  std::function<Result<void>()> refresh_skill_store_catalog;
  HousekeepingHooks housekeeping;
  // At exit: takes the media-generation runtime out of its slot, sets its stop flag and
  // aborts its dispatcher.
  std::function<void()> stop_media_generation_runtime;
};

// The setup step, run once when the shell is ready: makes `app` the process's handle,
// announces the initial indexing status and a recovery report of an unclean previous
// end, restores the runtimes, warms the runtime modes and starts housekeeping. Never
// fails; a failed restore is a warning record and the next one runs. Answers the
// housekeeping task, which runs until it is destroyed.
//
// The steps that cost a fresh home the most run on the blocking pool beside the first
// answers, in two lines side by side: writing the AI profile files then warming the
// runtime modes, and the store's first save then restoring the media-generation runtime;
// await_start_steps() waits for them. The profile folder is held until its files are
// written.
std::unique_ptr<HousekeepingTask> run_setup_step(const std::shared_ptr<const state::ManagedAppHandle>& app,
                                                 const SetupHooks& hooks);

// Which of those steps a channel waits for before it is answered.
enum class StartStepWait {
  None,
  // The AI profile files.
  Profile,
  // Every step: the started store's save and the media-generation runtime as well.
  All,
};

// Waits until the steps `wait` names that the last setup step left running are done;
// returns at once when none are left (or no setup step ran).
void await_start_steps(StartStepWait wait = StartStepWait::All);
// Whether any of those steps is still running.
bool start_steps_left(StartStepWait wait);

// What a front-end channel waits for: the chat channels for the AI profile files; the
// media-generation runtime's, the warm runtime modes', the AI profile's and the reports
// summarising them for every step; any other for none.
StartStepWait channel_start_step_wait(std::string_view channel);

// Makes the knowledge index's start that the setup step put off now, in this thread,
// or waits for it when another thread is making it; returns at once once it is made
// (or when no setup step asked for one).
void start_knowledge_index_now();

// Whether a front-end channel needs that start made before it is answered: the
// knowledge channels, whose first one would otherwise build and watch nothing.
bool channel_starts_knowledge_index(std::string_view channel);

// The events of the shell's event loop that matter to the back end.
enum class RunEvent { ExitRequested, Exit, Other };

// Acts on the exit request and the final exit (both, each time): stops the
// media-generation runtime, finishes a store save that is still pending, and marks the
// runtime-state receipt clean. Other events are ignored; the exit is never prevented.
void handle_run_event(const state::ManagedAppHandle& app, const SetupHooks& hooks, RunEvent event);

}  // namespace vantor::app
