#include "scheduler/loops.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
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
  // Whether the pass changed anything that is saved for a reason: an execution, a
  // task's schedule, a removed record. The tick stamps and the definitions (rebuilt
  // from the tasks at every pass and on load) are not such a change.
  bool changed = false;
};

void mix(std::uint64_t& digest, std::uint64_t value) {
  digest ^= value + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2);
}
void mix(std::uint64_t& digest, std::string_view text) { mix(digest, std::hash<std::string_view>{}(text)); }
void mix(std::uint64_t& digest, const std::optional<std::string>& text) {
  if (text) {
    mix(digest, std::string_view(*text));
  } else {
    mix(digest, std::uint64_t{0x5bd1e995});
  }
}

template <class Task>
void mix_tasks(std::uint64_t& digest, const std::vector<Task>& tasks) {
  mix(digest, tasks.size());
  for (const auto& task : tasks) {
    mix(digest, task.next_run_at);
    mix(digest, std::string_view(task.updated_at));
  }
}

// What the enqueue can change besides the executions it answers, read without copying
// the store: a definition's next due time (the drop policy moves it on without queuing
// anything) and its source task's next run, which stamps the task's updatedAt.
std::uint64_t pass_digest(const store::AppStore& store) {
  std::uint64_t digest = 0;
  for (const auto& definition : store.kestrix_job_definitions) {
    mix(digest, definition.next_due_at);
    mix(digest, definition.last_enqueued_at);
  }
  mix_tasks(digest, store.kestrix_state.scheduled_tasks);
  mix_tasks(digest, store.kestrix_state.long_cycle_tasks);
  return digest;
}

// How often a pass looks for finished executions that aged out of the time window; a
// finishing run applies the bound at once, and the first pass of a process at start.
constexpr std::int64_t kAgePruneEveryMs = kMinuteMs;

bool age_prune_due(const AppState& state, std::int64_t now) {
  static std::mutex lock;
  static std::map<const AppState*, std::int64_t> last_pruned;
  std::lock_guard guard(lock);
  auto [entry, first] = last_pruned.try_emplace(&state, now);
  if (first || now - entry->second >= kAgePruneEveryMs || now < entry->second) {
    entry->second = now;
    return true;
  }
  return false;
}

SchedulerPassOutcome scheduler_store_pass(store::AppStore& store, std::int64_t now, bool prune) {
  SchedulerPassOutcome outcome;
  job_definitions::sync_kestrix_job_definitions(store);
  if (prune) outcome.changed = job_runtime::prune_finished_job_executions(store, now) > 0;
  const auto& kestrix = store.kestrix_state;
  if (!kestrix.enabled || !kestrix.is_ticking) return outcome;
  if (job_runtime::recover_stale_job_executions(store, now) > 0) outcome.changed = true;
  if (job_runtime::requeue_retrying_job_executions(store, now) > 0) outcome.changed = true;
  const std::uint64_t before = pass_digest(store);
  outcome.enqueued = job_runtime::enqueue_due_job_executions(store, now);
  if (!outcome.enqueued.empty() || pass_digest(store) != before) outcome.changed = true;
  auto& state = store.kestrix_state;
  outcome.maintenance_due = parse_millis_string(state.next_maintenance_at).value_or(0) <= now;
  // The stamps live in memory: the status views read them there, and they reach the
  // file with the next save something else asks for. An idle runner writes nothing.
  state.last_tick_at = std::to_string(now);
  state.next_tick_at = std::to_string(add_minutes_saturating(now, state.interval_minutes));
  return outcome;
}

}  // namespace

void kestrix_scheduler_tick(const state::AppHandle& app, AppState& state) {
  const std::int64_t now = now_ms();
  // Not `with_store_mut`: that schedules a whole-store save for every pass. A pass that
  // changed something takes the same steps it would.
  std::vector<std::string> removed_sessions;
  const bool prune = age_prune_due(state, now);
  // Until the enqueue events below are out, no runner claims what this pass enqueues.
  std::unique_lock announcing(job_runtime::enqueue_announcement_lock());
  auto pass = state.store->with(
      [&](store::AppStore& store) {
        SchedulerPassOutcome outcome = scheduler_store_pass(store, now, prune);
        if (outcome.changed) removed_sessions = persistence::enforce_retention_after_change(store);
        return outcome;
      },
      persistence::kStoreLockPoisoned);
  if (!pass) return;
  if (pass->changed) {
    persistence::after_store_change(state, removed_sessions);
    job_runtime::emit_scheduler_snapshot(app, state);
  }
  for (const std::string& execution_id : pass->enqueued) {
    events::emit_runtime_task_checkpoint_saved(app, execution_id, std::nullopt, "task.enqueued",
                                               "Scheduled task enqueued",
                                               Json{{"executionId", execution_id}, {"trigger", "scheduler"}});
  }
  announcing.unlock();
  if (!pass->maintenance_due) return;
  (void)memory::maintenance::run_memory_maintenance_with_reason(state, "periodic");
  job_runtime::emit_scheduler_snapshot(app, state);
}

std::int64_t kestrix_runner_budget(const AppState& state) {
  auto budget = persistence::with_store(state, [](const store::AppStore& store) -> std::int64_t {
    const auto& kestrix = store.kestrix_state;
    if (!kestrix.enabled || !kestrix.is_ticking) return 0;
    return kestrix.max_automation_per_tick >= 2 ? kestrix.max_automation_per_tick : 1;
  });
  return budget.value_or(0);
}

void kestrix_job_runner_tick(const state::AppHandle& app, AppState& state,
                             const job_runtime::RunnerPassServices& services) {
  const std::int64_t budget = kestrix_runner_budget(state);
  for (std::int64_t pass = 0; pass < budget; ++pass) {
    auto outcome = job_runtime::run_job_queue_once(app, state, std::nullopt, services);
    if (!outcome || !*outcome) return;
  }
}

std::unique_ptr<base::FixedRateLoop> run_kestrix_scheduler(std::shared_ptr<const state::AppHandle> app,
                                                              AppState& state, base::StopFlag stop) {
  return std::make_unique<base::FixedRateLoop>(kSchedulerLoopPeriod, std::move(stop),
                                                  [app = std::move(app), &state] { kestrix_scheduler_tick(*app, state); });
}

std::unique_ptr<base::FixedRateLoop> run_kestrix_job_runner(std::shared_ptr<const state::AppHandle> app,
                                                               AppState& state, base::StopFlag stop,
                                                               job_runtime::RunnerPassServices services) {
  // Stopping the loop stops the run its tick is in, not only the ticks after it.
  services.stop = stop;
  return std::make_unique<base::FixedRateLoop>(
      kJobRunnerLoopPeriod, std::move(stop), [app = std::move(app), &state, services = std::move(services)] {
        kestrix_job_runner_tick(*app, state, services);
      });
}

}  // namespace vantor::scheduler
