// One scheduler store pass (definition sync, stale recovery, re-queue of retries,
// enqueue of due definitions) over 100 scheduled tasks, every one of them due, and
// 20,000 executions of their past runs; against a bare loop that scans the execution
// list once per definition for its `definitionId`. Each pass starts from the same store
// (the copy is not timed). Also the save of that store, and one idle scheduler tick as
// the runner loop makes it (1,000 tasks, none due, 20,000 finished executions within
// their bound) with the saves it asks for, side by side with a plain peer that only
// reads the clock and compares every task's next run time.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "job_definitions/definition_sync.h"
#include "persistence/store_save.h"
#include "scheduler/job_runtime.h"
#include "scheduler/loops.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "base/clock.h"
#include "scheduler/schedule.h"
#include "store/app_store.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor;
using runtime_records::KestrixJobExecutionRecord;
using runtime_records::KestrixScheduledTaskRecord;

constexpr int kTasks = 100;
constexpr int kExecutions = 20000;
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kMinute = 60'000;

store::AppStore generated_store() {
  store::AppStore store;
  store.kestrix_state.enabled = true;
  store.kestrix_state.is_ticking = true;
  for (int t = 0; t < kTasks; ++t) {
    KestrixScheduledTaskRecord task;
    task.id = "task-" + std::to_string(t);
    task.name = "定时任务 " + std::to_string(t);
    task.enabled = true;
    task.mode = t % 2 ? "interval" : "daily";
    task.interval_minutes = 60;
    task.time = "09:00";
    task.prompt = "写一篇关于今日话题的短文，并附上三条标题建议。";
    task.next_run_at = std::to_string(kNow - kMinute);  // due
    task.created_at = task.updated_at = std::to_string(kNow - 1000 * kMinute + t);
    store.kestrix_state.scheduled_tasks.push_back(std::move(task));
  }
  job_definitions::sync_kestrix_job_definitions(store);

  store.kestrix_job_executions.reserve(kExecutions + kTasks);
  for (int e = 0; e < kExecutions; ++e) {
    const auto& definition = store.kestrix_job_definitions[static_cast<std::size_t>(e % kTasks)];
    const std::string due = std::to_string(kNow - (kExecutions - e) * kMinute);
    KestrixJobExecutionRecord execution = scheduler::job_runtime::create_execution_record(
        definition, due, due, "scheduler",
        Json{{"definitionId", definition.id},
             {"prompt", scheduler::job_runtime::definition_prompt(definition)},
             {"scheduledForAt", due},
             {"sourceKind", "scheduled"},
             {"sourceTaskId", *definition.source_task_id},
             {"trigger", "scheduler"}});
    execution.id = "jobexec-" + std::to_string(kNow - kExecutions + e);
    execution.status = "succeeded";
    execution.attempt_count = execution.attempt_no = 1;
    execution.output_summary = "今日话题短文已完成。";
    for (const char* turn : {"Execution leased", "Execution started"}) {
      scheduler::job_runtime::append_execution_turn(execution, due, turn);
    }
    scheduler::job_runtime::append_execution_turn(execution, due, "response", "今日话题短文已完成。");
    execution.completed_at = due;
    store.kestrix_job_executions.push_back(std::move(execution));
  }
  return store;
}

const store::AppStore& bench_store() {
  static const store::AppStore store = generated_store();
  return store;
}

void BM_SchedulerStorePass(benchmark::State& state) {
  std::size_t enqueued = 0;
  for (auto _ : state) {
    state.PauseTiming();
    store::AppStore store = bench_store();
    // A loaded or long-running store's list has room to grow; an exact copy would
    // reallocate the whole list on the first append of every pass.
    store.kestrix_job_executions.reserve(store.kestrix_job_executions.size() * 2);
    state.ResumeTiming();
    job_definitions::sync_kestrix_job_definitions(store);
    scheduler::job_runtime::recover_stale_job_executions(store, kNow);
    scheduler::job_runtime::requeue_retrying_job_executions(store, kNow);
    enqueued = scheduler::job_runtime::enqueue_due_job_executions(store, kNow).size();
    benchmark::DoNotOptimize(enqueued);
    state.PauseTiming();
    { store::AppStore discarded = std::move(store); }
    state.ResumeTiming();
  }
  if (enqueued != kTasks) state.SkipWithError("every definition should have been enqueued once");
}
BENCHMARK(BM_SchedulerStorePass)->Unit(benchmark::kMillisecond);

void BM_BareDefinitionScan(benchmark::State& state) {
  const store::AppStore& store = bench_store();
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& definition : store.kestrix_job_definitions) {
      for (const auto& execution : store.kestrix_job_executions) found += execution.definition_id == definition.id;
    }
    if (found != kExecutions) std::abort();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_BareDefinitionScan)->Unit(benchmark::kMillisecond);

// The whole store written to a fresh folder, as the debounced save writes it.
void BM_StoreSaveWithExecutions(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("vantor-scheduler-bench-" + std::to_string(::getpid()));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path path = folder / std::to_string(round++) / "vantor-state.json";
    state.ResumeTiming();
    auto saved = persistence::persist_store(path, bench_store());
    if (!saved) state.SkipWithError(saved.error().message().c_str());
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_StoreSaveWithExecutions)->Unit(benchmark::kMillisecond)->Iterations(5);

class SilentHandle final : public state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override { ++emitted; }
  mutable std::size_t emitted = 0;
};

constexpr int kIdleTasks = 1000;

store::AppStore idle_store() {
  const std::int64_t now = now_ms();
  store::AppStore store;
  store.kestrix_state.enabled = true;
  store.kestrix_state.is_ticking = true;
  store.kestrix_state.next_maintenance_at = "4102444800000";
  for (int t = 0; t < kIdleTasks; ++t) {
    KestrixScheduledTaskRecord task;
    task.id = "task-" + std::to_string(t);
    task.name = "定时任务 " + std::to_string(t);
    task.enabled = true;
    task.mode = "interval";
    task.interval_minutes = 600;
    task.prompt = "写一篇关于今日话题的短文，并附上三条标题建议。";
    task.next_run_at = "4102444800000";  // far ahead: nothing is due
    task.created_at = task.updated_at = std::to_string(now - 1000 * kMinute + t);
    store.kestrix_state.scheduled_tasks.push_back(std::move(task));
  }
  job_definitions::sync_kestrix_job_definitions(store);
  for (int e = 0; e < kExecutions; ++e) {
    const auto& definition = store.kestrix_job_definitions[static_cast<std::size_t>(e % kIdleTasks)];
    const std::string at = std::to_string(now - (kExecutions - e) * 1000);
    KestrixJobExecutionRecord execution = scheduler::job_runtime::create_execution_record(
        definition, at, at, "scheduler", Json{{"definitionId", definition.id}});
    execution.id = "jobexec-" + std::to_string(e);
    execution.status = "succeeded";
    execution.completed_at = at;
    execution.output_summary = "今日话题短文已完成。";
    store.kestrix_job_executions.push_back(std::move(execution));
  }
  return store;
}

void BM_IdleSchedulerTick(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("vantor-idle-tick-bench-" + std::to_string(::getpid()));
  AppState app_state(folder / "vantor-state.json", idle_store());
  SilentHandle app;
  scheduler::kestrix_scheduler_tick(app, app_state);  // settles the first pass
  const std::uint64_t revision = app_state.store_revision->load();
  app.emitted = 0;
  const auto cpu_ms = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  };
  const double cpu_before = cpu_ms();
  std::int64_t ticks = 0;
  for (auto _ : state) {
    scheduler::kestrix_scheduler_tick(app, app_state);
    ++ticks;
  }
  // The saves the ticks asked for run in the background: their cost counts too.
  for (int wait = 0; wait < 600 && app_state.store_save_pending->load(); ++wait) ::usleep(50'000);
  const double cpu_per_tick = (cpu_ms() - cpu_before) / static_cast<double>(ticks);
  // The process's CPU per tick (saves included), and its share of one core at one tick
  // per 1.5 s loop period.
  state.counters["cpu_ms_per_tick"] = cpu_per_tick;
  state.counters["core_percent"] = cpu_per_tick / 1500.0 * 100.0;
  state.counters["saves_asked"] = static_cast<double>(app_state.store_revision->load() - revision);
  state.counters["status_events"] = static_cast<double>(app.emitted);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_IdleSchedulerTick)->Unit(benchmark::kMillisecond);

// The plain peer: the clock and one comparison per task, which is all an idle pass must do.
void BM_IdlePlainPeer(benchmark::State& state) {
  const store::AppStore store = idle_store();
  for (auto _ : state) {
    const std::int64_t now = now_ms();
    std::size_t due = 0;
    for (const auto& task : store.kestrix_state.scheduled_tasks) {
      due += scheduler::parse_millis_string(task.next_run_at).value_or(0) <= now;
    }
    benchmark::DoNotOptimize(due);
  }
}
BENCHMARK(BM_IdlePlainPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
