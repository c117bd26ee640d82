#include "commands/kestrix/runtime.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "commands/kestrix/kestrix_run.h"
#include "persistence/store_access.h"
#include "scheduler/loops.h"
#include "state/managed_handle.h"

namespace vantor::commands::kestrix {

namespace {

bool has_tasks(const runtime::types::KestrixStateRecord& kestrix) {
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
std::shared_ptr<const shell::AppHandle> loop_handle(const shell::AppHandle& app, AppState& state) {
  std::shared_ptr<AppState> borrowed_state(std::shared_ptr<AppState>{}, &state);
  if (const auto* managed = dynamic_cast<const shell::ManagedAppHandle*>(&app)) {
    return std::make_shared<const shell::ManagedAppHandle>(managed->shell(), std::move(borrowed_state));
  }
  return std::shared_ptr<const shell::AppHandle>(std::shared_ptr<const shell::AppHandle>{}, &app);
}

}  // namespace

Result<KestrixRuntimeStartDecision> kestrix_runtime_start_decision(const AppState& state) {
  return persistence::with_store(state, [](const AppStore& store) {
    const auto& kestrix = store.kestrix_state;
    KestrixRuntimeStartDecision decision;
    if (!kestrix.enabled) return decision;
    decision.start = kestrix.is_ticking || has_tasks(kestrix);
    decision.resume = !kestrix.is_ticking && has_tasks(kestrix);
    return decision;
  });
}

Result<void> resume_kestrix_ticking_in_store(AppState& state) {
  return persistence::with_store_mut(state, [](AppStore& store) {
    auto& kestrix = store.kestrix_state;
    if (kestrix.enabled && !kestrix.is_ticking) kestrix.is_ticking = true;
  });
}

scheduler::job_runtime::RunnerPassServices kestrix_runner_services() {
  auto& held = services_override();
  std::lock_guard guard(held.lock);
  if (held.services) return *held.services;
  return {&execute_kestrix_task_run, {}};
}

void replace_kestrix_runner_services_for_testing(scheduler::job_runtime::RunnerPassServices services) {
  auto& held = services_override();
  std::lock_guard guard(held.lock);
  held.services = std::move(services);
}

Result<bool> ensure_kestrix_runtime_running(const shell::AppHandle& app, AppState& state) {
  auto decision = kestrix_runtime_start_decision(state);
  if (!decision) return fail(decision.error());
  if (decision->resume) (void)resume_kestrix_ticking_in_store(state);
  if (!decision->start) return false;

  auto started = state.kestrix_runtime.with(
      [&](std::optional<runtime::types::KestrixRuntime>& slot) {
        if (slot) return false;
        auto handle = loop_handle(app, state);
        runtime::types::KestrixRuntime kestrix;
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

}  // namespace vantor::commands::kestrix
