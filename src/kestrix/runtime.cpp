#include "kestrix/runtime.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "kestrix/manual_run.h"
#include "kestrix/run.h"
#include "persistence/store_access.h"
#include "scheduler/loops.h"
#include "state/managed_handle.h"

namespace vantor::kestrix {

namespace {

bool has_tasks(const runtime_records::KestrixStateRecord& kestrix) {
  return !kestrix.scheduled_tasks.empty() || !kestrix.long_cycle_tasks.empty();
}

struct ServicesOverride {
  std::mutex lock;
  std::optional<scheduler::job_runtime::RunnerPassServices> services;
};

ServicesOverride& services_override() {
  static ServicesOverride held;
  return held;
}

// The handle the loops keep. The state is borrowed, not shared: it owns the loops, and
// a loop holding it would keep it (and so itself) alive for ever.
std::shared_ptr<const state::AppHandle> loop_handle(const state::AppHandle& app, AppState& state) {
  std::shared_ptr<AppState> borrowed_state(std::shared_ptr<AppState>{}, &state);
  if (const auto* managed = dynamic_cast<const state::ManagedAppHandle*>(&app)) {
    return std::make_shared<const state::ManagedAppHandle>(managed->shell(), std::move(borrowed_state));
  }
  return std::shared_ptr<const state::AppHandle>(std::shared_ptr<const state::AppHandle>{}, &app);
}

// Lets loops whose stop flag is set go without waiting for them: dropping a loop waits
// for its running tick (a whole Kestrix run), so they are dropped on the blocking pool.
// That task keeps a managed state alive until then, so a tick still running never
// outlives the state it works on (the loops themselves only borrow it).
void retire_stopped_loops(const state::AppHandle& app, runtime_records::KestrixRuntime stopped) {
  const bool ended = (!stopped.scheduler_loop || stopped.scheduler_loop->finished()) &&
                     (!stopped.job_runner_loop || stopped.job_runner_loop->finished());
  if (ended) return;
  std::shared_ptr<AppState> keep;
  if (const auto* managed = dynamic_cast<const state::ManagedAppHandle*>(&app)) keep = managed->shared_state();
  auto held = std::make_shared<runtime_records::KestrixRuntime>(std::move(stopped));
  base::post_blocking([held = std::move(held), keep = std::move(keep)]() mutable {
    held.reset();
    keep.reset();
  });
}

// The handle a background follow-up keeps: the application's own handle when `app` is
// it, else a copy of a managed handle (sharing its state); nothing for any other handle.
std::shared_ptr<const state::AppHandle> owned_followup_handle(const state::AppHandle& app) {
  if (auto shared = state::shared_app_handle(app); shared && state::managed_state(*shared)) return shared;
  if (const auto* managed = dynamic_cast<const state::ManagedAppHandle*>(&app)) {
    return std::make_shared<const state::ManagedAppHandle>(*managed);
  }
  return nullptr;
}

void run_manual_followup(const state::AppHandle& app, AppState& state, const std::string& execution_id,
                         KestrixTaskKind kind) {
  auto pass = scheduler::job_runtime::run_job_queue_once(app, state, execution_id, kestrix_runner_services());
  if (!pass) {
    std::fprintf(stderr, "[kestrix][manual-run] %s execution failed: %s\n",
                 kind == KestrixTaskKind::scheduled ? "scheduled" : "long-cycle", pass.error().message().c_str());
  }
  (void)resync_kestrix_job_definitions_in_store(state);
  scheduler::job_runtime::emit_scheduler_snapshot(app, state);
}

}  // namespace

Result<KestrixRuntimeStartDecision> kestrix_runtime_start_decision(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
    const auto& kestrix = store.kestrix_state;
    KestrixRuntimeStartDecision decision;
    if (!kestrix.enabled) return decision;
    decision.start = kestrix.is_ticking || has_tasks(kestrix);
    decision.resume = !kestrix.is_ticking && has_tasks(kestrix);
    return decision;
  });
}

Result<void> resume_kestrix_ticking_in_store(AppState& state) {
  return persistence::with_store_mut(state, [](store::AppStore& store) {
    auto& kestrix = store.kestrix_state;
    if (kestrix.enabled && !kestrix.is_ticking) kestrix.is_ticking = true;
  });
}

scheduler::job_runtime::RunnerPassServices kestrix_runner_services() {
  auto& held = services_override();
  std::lock_guard guard(held.lock);
  if (held.services) return *held.services;
  return {&runs::execute_kestrix_task_run, {}};
}

void replace_kestrix_runner_services_for_testing(std::optional<scheduler::job_runtime::RunnerPassServices> services) {
  auto& held = services_override();
  std::lock_guard guard(held.lock);
  held.services = std::move(services);
}

Result<bool> ensure_kestrix_runtime_running(const state::AppHandle& app, AppState& state) {
  auto decision = kestrix_runtime_start_decision(state);
  if (!decision) return fail(decision.error());
  if (decision->resume) (void)resume_kestrix_ticking_in_store(state);
  if (!decision->start) return false;

  auto started = state.kestrix_runtime.with(
      [&](std::optional<runtime_records::KestrixRuntime>& slot) {
        if (slot) return false;
        auto handle = loop_handle(app, state);
        runtime_records::KestrixRuntime kestrix;
        kestrix.scheduler_loop = scheduler::run_kestrix_scheduler(handle, state, kestrix.stop);
        kestrix.job_runner_loop =
            scheduler::run_kestrix_job_runner(handle, state, kestrix.stop, kestrix_runner_services());
        slot = std::move(kestrix);
        return true;
      },
      "kestrix runtime lock is poisoned");
  // A broken slot lock means some earlier holder failed; starting a second pair of
  // loops beside whatever it left would be worse than not starting.
  return started.value_or(false);
}

void stop_kestrix_runtime(const state::AppHandle& app, AppState& state) {
  std::optional<runtime_records::KestrixRuntime> taken;
  (void)state.kestrix_runtime.with(
      [&](std::optional<runtime_records::KestrixRuntime>& slot) { taken = std::exchange(slot, std::nullopt); },
      "kestrix runtime lock is poisoned");
  if (!taken) return;
  // The loops share this flag: a loop waiting for its next tick ends at once, one in a
  // tick ends after it. Nothing here waits for that.
  taken->stop.request_stop();
  retire_stopped_loops(app, std::move(*taken));
}

void start_kestrix_manual_run_followup(const state::AppHandle& app, AppState& state, std::string execution_id,
                                       KestrixTaskKind kind) {
  auto owned = owned_followup_handle(app);
  if (!owned) {
    run_manual_followup(app, state, execution_id, kind);
    return;
  }
  base::post_blocking([owned = std::move(owned), execution_id = std::move(execution_id), kind] {
    if (AppState* managed = state::managed_state(*owned)) run_manual_followup(*owned, *managed, execution_id, kind);
  });
}

}  // namespace vantor::kestrix
