#include "scheduler/runner_pass.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "events/runtime_events.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "scheduler/heartbeat.h"
#include "state/app_handle.h"
#include "workspace/loaders/kestrix_state_view.h"

namespace vantor::scheduler::job_runtime {

namespace {

// The claim step's answer when nothing is claimable. It travels as the step's error so
// that the write access schedules no save for a pass that changed nothing; it never
// leaves this file.
constexpr const char* kNothingClaimed = "\x01nothing claimable";
constexpr const char* kAbnormalEnd = "Kestrix run ended abnormally";
constexpr const char* kStoppedByRunnerStop = "Kestrix run stopped: the runner was stopped";
constexpr const char* kStoppedByExit = "Kestrix run stopped: the application is exiting";
constexpr std::size_t kTaskEventSummaryChars = 120;

events::OptText opt_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

Json start_payload(const PreparedJobExecution& prepared) {
  return Json{{"definitionId", prepared.definition_id},
              {"executionId", prepared.execution_id},
              {"kind", prepared.kind},
              {"title", prepared.title}};
}

Json finish_payload(const PreparedJobExecution& prepared, const std::optional<std::string>& error) {
  Json payload = start_payload(prepared);
  payload["status"] = error ? "failed" : "succeeded";
  if (error) payload["error"] = *error;
  return payload;
}

// Task events name the source task when there is one, the execution otherwise.
const std::string& event_task_id(const PreparedJobExecution& prepared) {
  return prepared.source_task_id ? *prepared.source_task_id : prepared.execution_id;
}
const std::string& event_task_kind(const PreparedJobExecution& prepared) {
  return prepared.source_kind ? *prepared.source_kind : prepared.kind;
}

Result<std::optional<std::string>> execution_status(AppState& state, const std::string& execution_id) {
  return persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<std::string> {
    for (const auto& execution : store.kestrix_job_executions) {
      if (execution.id == execution_id) return execution.status;
    }
    return std::nullopt;
  });
}

// Owns one claimed execution for the rest of the pass: it stays in the live-run table
// while the guard lives, and however the pass ends (an early return, an exception) the
// heartbeat is stopped and, when the execution was started but its outcome never
// recorded, the failure is recorded so the execution does not sit "running" until its
// heartbeat expires.
class ClaimedRun {
 public:
  // Registers the execution as a live run; call under the claim's hold of the store
  // lock, so no scheduler pass sees the leased execution without its entry.
  ClaimedRun(AppState& state, PreparedJobExecution prepared)
      : state_(state), prepared_(std::move(prepared)), registered_(register_live_run(prepared_.execution_id)) {}
  ~ClaimedRun() {
    heartbeat_.stop();
    if (started_ && !settled_) {
      try {
        (void)persistence::with_store_mut(state_, [&](store::AppStore& store) {
          return mark_execution_failed(store, prepared_, kAbnormalEnd);
        });
      } catch (...) {
        // The store is beyond recording now; stale recovery takes the execution later.
      }
    }
    if (registered_) unregister_live_run(prepared_.execution_id);
  }
  ClaimedRun(const ClaimedRun&) = delete;
  ClaimedRun& operator=(const ClaimedRun&) = delete;

  const PreparedJobExecution& prepared() const { return prepared_; }
  // The execution is running: from here on an abnormal end is recorded as a failure.
  void started() { started_ = true; }
  void start_heartbeat(const state::AppHandle& app) {
    heartbeat_ = heartbeat::start_execution_heartbeat(app, state_, prepared_.execution_id,
                                                      kRunnerHeartbeatInterval);
  }
  void stop_heartbeat() { heartbeat_.stop(); }
  // The outcome's store step has run (whatever it answered): nothing left to wind up.
  void settled() { settled_ = true; }

 private:
  AppState& state_;
  PreparedJobExecution prepared_;
  heartbeat::ExecutionHeartbeat heartbeat_;
  bool registered_;
  bool started_ = false;
  bool settled_ = false;
};

Result<std::optional<Json>> record_failure(const state::AppHandle& app, AppState& state, ClaimedRun& run,
                                           const std::string& error) {
  const PreparedJobExecution& prepared = run.prepared();
  auto marked = persistence::with_store_mut(
      state, [&](store::AppStore& store) { return mark_execution_failed(store, prepared, error); });
  run.settled();
  if (!marked) return fail(marked.error());
  // The failure is on disk before anyone hears of it, as a success is: left to the
  // scheduled save, a crash right after the news found the execution "running" at the
  // next start and ran it again, though it was said failed (or given up). Should the
  // save fail, nothing is announced; the scheduled save writes the failure once it can.
  if (auto saved = persistence::persist_store_now(state); !saved) return fail(saved.error());
  auto status = execution_status(state, prepared.execution_id);
  if (!status) return fail(status.error());
  // Only an execution that will not be retried is announced as failed.
  if (*status && (**status == "failed" || **status == "dead_lettered")) {
    events::emit_kestrix_task_event(app, "task_failed", event_task_id(prepared), prepared.title,
                                    event_task_kind(prepared), "failed", error, std::nullopt,
                                    prepared.execution_id, 0);
  }
  events::emit_runtime_task_checkpoint_saved(app, prepared.execution_id, std::nullopt, "task.finish",
                                             "Scheduled task execution failed",
                                             finish_payload(prepared, error));
  emit_scheduler_snapshot(app, state);
  return fail(error);
}

Result<std::optional<Json>> record_success(const state::AppHandle& app, AppState& state, ClaimedRun& run,
                                           Json value) {
  const PreparedJobExecution& prepared = run.prepared();
  auto marked = persistence::with_store_mut(
      state, [&](store::AppStore& store) { return mark_execution_succeeded(store, prepared, value); });
  run.settled();
  if (!marked) return fail(marked.error());
  // The success is on disk before anyone hears of it, and with it the work item the run
  // recorded beside its draft. Left to the scheduled save, a crash right after the news
  // found the execution "running" at the next start, took it for a dead run and ran it
  // again: the model asked twice, the draft made twice. Should the save fail (a full
  // disk), nothing is announced; the scheduled save writes the success once it can.
  if (auto saved = persistence::persist_store_now(state); !saved) return fail(saved.error());

  std::uint64_t artifact_count = 0;
  std::optional<std::string> summary;
  std::optional<std::string> session_id;
  if (value.is_object()) {
    if (auto found = value.find("artifacts"); found != value.end() && found->is_array()) {
      artifact_count = found->size();
    }
    if (auto found = value.find("response"); found != value.end() && found->is_string()) {
      summary = std::string(take_chars(found->get_ref<const std::string&>(), kTaskEventSummaryChars));
    }
    if (auto found = value.find("sessionId"); found != value.end() && found->is_string()) {
      session_id = found->get<std::string>();
    }
  }
  events::emit_kestrix_task_event(app, "task_completed", event_task_id(prepared), prepared.title,
                                  event_task_kind(prepared), "success", opt_text(summary),
                                  opt_text(session_id), prepared.execution_id, artifact_count);
  events::emit_runtime_task_checkpoint_saved(app, prepared.execution_id, std::nullopt, "task.finish",
                                             "Scheduled task execution finished",
                                             finish_payload(prepared, std::nullopt));
  emit_scheduler_snapshot(app, state);
  return std::optional<Json>(Json{{"backgroundStatus", "completed"},
                                  {"definitionId", prepared.definition_id},
                                  {"executionId", prepared.execution_id},
                                  {"kind", prepared.kind},
                                  {"result", std::move(value)},
                                  {"status", "succeeded"},
                                  {"success", true},
                                  {"title", prepared.title}});
}

// The stop test of the run this thread is running, for `current_run_stop_test`.
thread_local const std::function<bool()>* current_stop_test = nullptr;

// Publishes a run's stop test on this thread for as long as it lives.
class StopTestScope {
 public:
  explicit StopTestScope(const std::function<bool()>& test) : previous_(current_stop_test) {
    current_stop_test = &test;
  }
  ~StopTestScope() { current_stop_test = previous_; }
  StopTestScope(const StopTestScope&) = delete;
  StopTestScope& operator=(const StopTestScope&) = delete;

 private:
  const std::function<bool()>* previous_;
};

}  // namespace

std::mutex& enqueue_announcement_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

Result<std::optional<Json>> run_pass(const state::AppHandle& app, AppState& state,
                                     const std::optional<std::string>& execution_id,
                                     const RunnerPassServices& services) {
  std::optional<std::string_view> wanted;
  if (execution_id) wanted = *execution_id;
  std::optional<ClaimedRun> run;
  std::unique_lock announced(enqueue_announcement_lock());
  auto claimed = persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<void> {
    auto prepared = claim_execution(store, now_ms(), wanted);
    if (!prepared) return fail(prepared.error());
    if (!*prepared) return fail(ErrorKind::not_found, kNothingClaimed);
    run.emplace(state, std::move(**prepared));
    return {};
  });
  announced.unlock();
  if (!claimed) {
    if (claimed.error().is(ErrorKind::not_found)) return std::optional<Json>();
    return fail(claimed.error());
  }
  const PreparedJobExecution& prepared = run->prepared();
  if (services.after_claim) services.after_claim(prepared);

  auto running = persistence::with_store_mut(
      state, [&](store::AppStore& store) { return mark_execution_running(store, prepared.execution_id); });
  if (!running) return fail(running.error());

  run->started();
  events::emit_runtime_task_checkpoint_saved(app, prepared.execution_id, std::nullopt, "task.start",
                                             "Scheduled task execution started", start_payload(prepared));
  emit_scheduler_snapshot(app, state);
  run->start_heartbeat(app);

  const std::function<bool()> stop_test = [&state, execution_id = prepared.execution_id, loop = services.stop] {
    if (base::process_stop_flag().stop_requested() || (loop && loop->stop_requested())) return true;
    // A store that cannot be read stops nothing; an execution gone or moved on does.
    auto status = execution_status(state, execution_id);
    return status && (!*status || **status != "running");
  };
  const StopTestScope published(stop_test);
  Result<Json> outcome = fail(std::string(kAbnormalEnd));
  try {
    outcome = services.run ? services.run(app, state, prepared.prompt, prepared.run_label, prepared.source_kind,
                                          prepared.source_task_id, prepared.title)
                           : Result<Json>(fail("Kestrix runs are not available"));
  } catch (const std::exception& error) {
    outcome = fail(std::string(kAbnormalEnd) + ": " + error.what());
  } catch (...) {
  }
  run->stop_heartbeat();

  // A run its stop ended says why it stopped rather than how its turn was cut short.
  if (!outcome && base::process_stop_flag().stop_requested()) {
    outcome = fail(std::string(kStoppedByExit));
  } else if (!outcome && services.stop && services.stop->stop_requested()) {
    outcome = fail(std::string(kStoppedByRunnerStop));
  }
  if (!outcome) return record_failure(app, state, *run, outcome.error().message());
  return record_success(app, state, *run, std::move(*outcome));
}

}  // namespace

Result<std::optional<Json>> run_job_queue_once(const state::AppHandle& app, AppState& state,
                                               const std::optional<std::string>& execution_id,
                                               const RunnerPassServices& services) {
  try {
    return run_pass(app, state, execution_id, services);
  } catch (const std::exception& error) {
    return fail(std::string(kAbnormalEnd) + ": " + error.what());
  } catch (...) {
    return fail(kAbnormalEnd);
  }
}

std::function<bool()> current_run_stop_test() {
  return current_stop_test ? *current_stop_test : std::function<bool()>();
}

void emit_scheduler_snapshot(const state::AppHandle& app, const AppState& state,
                             const std::optional<workspace::loaders::KestrixTouchedTask>& touched) {
  (void)persistence::with_store(state, [&](const store::AppStore& store) {
    // The view's text from kept pieces: only tasks that changed since the last event
    // are written again, and only those that can have changed are compared.
    const workspace::loaders::KestrixViewSource source{.mark = persistence::store_write_mark(state), .touched = touched};
    workspace::loaders::with_store_kestrix_state_view_text(store.kestrix_state, source, [&](std::string_view text) {
      state::emit_json_text_best_effort(app, "kestrix:runner-status", text);
    });
  });
}

}  // namespace vantor::scheduler::job_runtime
