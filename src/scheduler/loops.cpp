#include "scheduler/loops.h"

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "events/runtime_events.h"
#include "job_definitions/definition_sync.h"
#include "memory/maintenance.h"
#include "persistence/store_access.h"
#include "scheduler/job_runtime.h"
#include "scheduler/schedule.h"

namespace vantor::scheduler {

namespace {

constexpr std::int64_t kMinuteMs = 60'000;

// now + minutes, held at the ends of the signed 64-bit range instead of overflowing.
std::int64_t add_minutes_saturating(std::int64_t now, std::int64_t minutes) {
  std::int64_t offset = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(minutes, kMinuteMs, &offset) || __builtin_add_overflow(now, offset, &sum)) {
    return minutes < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return sum;
}

struct SchedulerPassOutcome {
  std::vector<std::string> enqueued;
  bool maintenance_due = false;
};

SchedulerPassOutcome scheduler_store_pass(AppStore& store, std::int64_t now) {
  SchedulerPassOutcome outcome;
  sync_kestrix_job_definitions(store);
  const auto& kestrix = store.kestrix_state;
  if (!kestrix.enabled || !kestrix.is_ticking) return outcome;
  job_runtime::recover_stale_job_executions(store, now);
  job_runtime::requeue_retrying_job_executions(store, now);
  outcome.enqueued = job_runtime::enqueue_due_job_executions(store, now);
  auto& state = store.kestrix_state;
  outcome.maintenance_due = parse_millis_string(state.next_maintenance_at).value_or(0) <= now;
  state.last_tick_at = std::to_string(now);
  state.next_tick_at = std::to_string(add_minutes_saturating(now, state.interval_minutes));
  return outcome;
}

}  // namespace

void kestrix_scheduler_tick(const shell::AppHandle& app, AppState& state) {
  const std::int64_t now = now_ms();
  auto pass = persistence::with_store_mut(state, [&](AppStore& store) { return scheduler_store_pass(store, now); });
  if (!pass) return;
  job_runtime::emit_scheduler_snapshot(app, state);
  for (const std::string& execution_id : pass->enqueued) {
    events::emit_runtime_task_checkpoint_saved(app, execution_id, std::nullopt, "task.enqueued",
                                               "Scheduled task enqueued",
                                               Json{{"executionId", execution_id}, {"trigger", "scheduler"}});
  }
  if (!pass->maintenance_due) return;
  (void)memory::maintenance::run_memory_maintenance_with_reason(state, "periodic");
  job_runtime::emit_scheduler_snapshot(app, state);
}

std::int64_t kestrix_runner_budget(const AppState& state) {
  auto budget = persistence::with_store(state, [](const AppStore& store) -> std::int64_t {
    const auto& kestrix = store.kestrix_state;
    if (!kestrix.enabled || !kestrix.is_ticking) return 0;
    return kestrix.max_automation_per_tick >= 2 ? kestrix.max_automation_per_tick : 1;
  });
  return budget.value_or(0);
}

void kestrix_job_runner_tick(const shell::AppHandle& app, AppState& state,
                             const job_runtime::RunnerPassServices& services) {
  const std::int64_t budget = kestrix_runner_budget(state);
  for (std::int64_t pass = 0; pass < budget; ++pass) {
    auto outcome = job_runtime::run_job_queue_once(app, state, std::nullopt, services);
    if (!outcome || !*outcome) return;
  }
}

std::unique_ptr<runtime::FixedRateLoop> run_kestrix_scheduler(std::shared_ptr<const shell::AppHandle> app,
                                                              AppState& state, runtime::StopFlag stop) {
  return std::make_unique<runtime::FixedRateLoop>(kSchedulerLoopPeriod, std::move(stop),
                                                  [app = std::move(app), &state] { kestrix_scheduler_tick(*app, state); });
}

std::unique_ptr<runtime::FixedRateLoop> run_kestrix_job_runner(std::shared_ptr<const shell::AppHandle> app,
                                                               AppState& state, runtime::StopFlag stop,
                                                               job_runtime::RunnerPassServices services) {
  // Stopping the loop stops the run its tick is in, not only the ticks after it.
  services.stop = stop;
  return std::make_unique<runtime::FixedRateLoop>(
      kJobRunnerLoopPeriod, std::move(stop), [app = std::move(app), &state, services = std::move(services)] {
        kestrix_job_runner_tick(*app, state, services);
      });
}

}  // namespace vantor::scheduler
