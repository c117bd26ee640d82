#include "commands/kestrix/runtime.h"

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"

namespace vantor::commands::kestrix {

namespace {

bool has_tasks(const runtime::types::KestrixStateRecord& kestrix) {
  return !kestrix.scheduled_tasks.empty() || !kestrix.long_cycle_tasks.empty();
}

// The loops' tick work (definition sync, enqueueing, runner passes) belongs to the
// scheduler; until it is plugged in here each tick is an empty pass, so the loops keep
// their schedule and their stop behaviour.
void scheduler_tick() {}
void job_runner_tick() {}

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

Result<bool> ensure_kestrix_runtime_running(const shell::AppHandle& /*app*/, AppState& state) {
  auto decision = kestrix_runtime_start_decision(state);
  if (!decision) return fail(decision.error());
  if (decision->resume) (void)resume_kestrix_ticking_in_store(state);
  if (!decision->start) return false;

  auto started = state.kestrix_runtime.with(
      [](std::optional<runtime::types::KestrixRuntime>& slot) {
        if (slot) return false;
        runtime::types::KestrixRuntime kestrix;
        kestrix.scheduler_loop =
            std::make_unique<runtime::FixedRateLoop>(kSchedulerLoopPeriod, kestrix.stop, scheduler_tick);
        kestrix.job_runner_loop =
            std::make_unique<runtime::FixedRateLoop>(kJobRunnerLoopPeriod, kestrix.stop, job_runner_tick);
        slot = std::move(kestrix);
        return true;
      },
      "kestrix runtime lock is poisoned");
  // A broken slot lock means some earlier holder failed; starting a second pair of
  // loops beside whatever it left would be worse than not starting.
  return started.value_or(false);
}

}  // namespace vantor::commands::kestrix
