// "kestrix:task-update" through its handler (store lock, source look-up, intent rebuild,
// policy preview, source write, two definition syncs, the retention check, the save
// scheduling, the checkpoint and the runner-status snapshot) on a store of 10,000 chat
// sessions and 200 scheduled tasks with their job definitions; against one bare
// `preview_task_intent` of the same intent on the same store. The same update is made in
// every iteration, so the store keeps its size. For scale: one definition sync of that
// store (an update runs two), and the copy of the whole store that the update no longer
// makes for its preview. A second peer adds to the bare preview the other outputs the
// update must give (the task written, the answer's JSON, the whole runner view as text),
// done plainly. BM_TaskUpdateOverBarePreview runs the update and the bare preview in turn
// in each iteration and gives the update's time over the preview's as its "ratio"
// counter: run one after the other, the two cases above meet different load.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json.h"
#include "commands/kestrix_task_control/update.h"
#include "job_definitions/definition_sync.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "scheduler/task_preview.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "workspace/loaders/kestrix_state_view.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor;

constexpr int kSessions = 10000;
constexpr int kTasks = 200;
const std::string kTarget = "jobdef-scheduled-task-100";

class TaskUpdateBenchHandle final : public state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
  // As the shells do with an event kept as text: it goes out as it is.
  void emit_json_text(std::string_view, std::string_view) const override {}
};

store::AppStore generated_store() {
  store::AppStore store;
  store.chat_sessions.reserve(kSessions);
  for (int s = 0; s < kSessions; ++s) {
    store::ChatSessionRecord session;
    session.id = "session-" + std::to_string(s);
    session.title = "对话 " + std::to_string(s);
    session.created_at = session.updated_at = std::to_string(1'700'000'000'000 + s);
    session.metadata = Json{{"contextType", "chat"}, {"contextId", session.id}};
    store.chat_sessions.push_back(std::move(session));
  }
  for (int t = 0; t < kTasks; ++t) {
    runtime_records::KestrixScheduledTaskRecord task;
    task.id = "task-" + std::to_string(t);
    task.name = "定时任务 " + std::to_string(t);
    task.enabled = true;
    task.mode = "interval";
    task.interval_minutes = 60 + t;
    task.prompt = "写一篇关于今日话题的短文，并附上三条标题建议。";
    task.created_at = task.updated_at = std::to_string(1'700'000'000'000 + t);
    task.next_run_at = std::to_string(1'900'000'000'000 + t);
    store.kestrix_state.scheduled_tasks.push_back(std::move(task));
  }
  job_definitions::sync_kestrix_job_definitions(store);
  // Each task under an owner of its own, as tasks created for different owners are, so
  // the policy finds no duplicates and every update goes through.
  for (auto& definition : store.kestrix_job_definitions) definition.owner_scope = "owner:" + *definition.source_task_id;
  return store;
}

class TaskUpdateBenchWorld {
 public:
  TaskUpdateBenchWorld() {
    char pattern[] = "/tmp/vantor-task-update-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", generated_store());
  }
  ~TaskUpdateBenchWorld() {
    state_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  AppState& state() { return *state_; }

 private:
  fs::path root_;
  std::unique_ptr<AppState> state_;
};

TaskUpdateBenchWorld& world() {
  static TaskUpdateBenchWorld instance;
  return instance;
}

const Json& update_request() {
  static const Json request{{"jobDefinitionId", kTarget},
                            {"reason", "benchmark"},
                            {"patch", {{"prompt", "写一篇关于今日话题的短文。"}, {"intervalMinutes", 90}}}};
  return request;
}

// One update through the channel's handler, its answer freed before it returns; false
// (with the benchmark stopped) when it fails.
bool one_update(benchmark::State& state, const TaskUpdateBenchHandle& app) {
  auto answer = commands::kestrix_task_control::handle_task_update(app, world().state(), update_request(),
                                                                   commands::ChannelCaller::front_end);
  if (!answer) {
    state.SkipWithError(answer.error().message().c_str());
    return false;
  }
  benchmark::DoNotOptimize(answer);
  return true;
}

void BM_TaskUpdate(benchmark::State& state) {
  const TaskUpdateBenchHandle app;
  for (auto _ : state) {
    if (!one_update(state, app)) break;
  }
}
BENCHMARK(BM_TaskUpdate)->Unit(benchmark::kMicrosecond);

// The intent the update previews: the stored task with the patch applied.
auto previewed_intent() {
  auto intent = persistence::with_store(world().state(), [](const store::AppStore& store) {
    for (const auto& definition : store.kestrix_job_definitions) {
      if (definition.id == kTarget) return kestrix::task_control::intent_from_definition(store, definition);
    }
    std::abort();
  });
  if (!intent) std::abort();
  intent->prompt = "写一篇关于今日话题的短文。";
  intent->interval_minutes = 90;
  return intent;
}

// One bare preview of `intent` under the store's lock, its result freed before it returns.
void one_bare_preview(const decltype(previewed_intent())& intent) {
  auto preview = persistence::with_store(world().state(), [&](const store::AppStore& store) {
    return scheduler::task_policy::preview_task_intent(store, *intent, now_ms(),
                                                       scheduler::task_policy::CreatorTrust::front_end);
  });
  if (!preview) std::abort();
  benchmark::DoNotOptimize(preview);
}

void BM_BarePreview(benchmark::State& state) {
  const auto intent = previewed_intent();
  for (auto _ : state) one_bare_preview(intent);
}
BENCHMARK(BM_BarePreview)->Unit(benchmark::kMicrosecond);

// The two above in turn within each iteration, each timed on its own clock readings, so
// a change of the machine's load reaches both sides alike: the counters give each side's
// mean and the update's time over the bare preview's. The update's answer and the
// preview's result are freed inside their own side's time, as in the two cases above.
void BM_TaskUpdateOverBarePreview(benchmark::State& state) {
  const TaskUpdateBenchHandle app;
  const auto intent = previewed_intent();
  using Clock = std::chrono::steady_clock;
  Clock::duration update_time{};
  Clock::duration preview_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!one_update(state, app)) break;
    const auto between = Clock::now();
    one_bare_preview(intent);
    const auto end = Clock::now();
    update_time += between - start;
    preview_time += end - between;
  }
  const auto micros = [&](Clock::duration total) {
    return std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(state.iterations());
  };
  if (state.iterations() == 0 || preview_time.count() == 0) return;
  state.counters["update_us"] = micros(update_time);
  state.counters["preview_us"] = micros(preview_time);
  state.counters["ratio"] = static_cast<double>(update_time.count()) / static_cast<double>(preview_time.count());
}
BENCHMARK(BM_TaskUpdateOverBarePreview)->Unit(benchmark::kMicrosecond);

// A second peer, for honesty about the first: the bare preview does one step of the
// update, but the update must also write the task, answer with the definition and the
// preview as JSON and send the whole runner view. This peer does those bare: the same
// preview, the task's fields set on a copy of the Kestrix state, the answer's JSON, and
// the view's text written afresh as a plain implementation would.
void BM_BarePreviewWriteAnswerAndView(benchmark::State& state) {
  struct Start {
    scheduler::task_policy::TaskIntentSchema intent;
    runtime_records::KestrixStateRecord kestrix;
    runtime_records::KestrixJobDefinitionRecord definition;
  };
  auto start = persistence::with_store(world().state(), [](const store::AppStore& store) -> Start {
    for (const auto& definition : store.kestrix_job_definitions) {
      if (definition.id != kTarget) continue;
      auto intent = kestrix::task_control::intent_from_definition(store, definition);
      if (!intent) std::abort();
      return Start{*intent, store.kestrix_state, definition};
    }
    std::abort();
  });
  if (!start) std::abort();
  start->intent.prompt = "写一篇关于今日话题的短文。";
  start->intent.interval_minutes = 90;
  auto& task = *std::ranges::find(start->kestrix.scheduled_tasks, *start->definition.source_task_id,
                                  &runtime_records::KestrixScheduledTaskRecord::id);
  for (auto _ : state) {
    auto preview = persistence::with_store(world().state(), [&](const store::AppStore& store) {
      return scheduler::task_policy::preview_task_intent(store, start->intent, now_ms(),
                                                         scheduler::task_policy::CreatorTrust::front_end);
    });
    if (!preview) std::abort();
    task.prompt = *start->intent.prompt;
    task.interval_minutes = preview->normalized.interval_minutes;
    task.next_run_at = preview->normalized.next_due_at;
    task.updated_at = now_iso();
    Json answer{{"definition", record_io::to_value(start->definition)},
                {"jobDefinitionId", start->definition.id},
                {"preview", scheduler::task_policy::to_value_json(*preview)}};
    const std::string view = dump_compact(workspace::loaders::kestrix_state_value(start->kestrix));
    benchmark::DoNotOptimize(answer);
    benchmark::DoNotOptimize(view.data());
  }
}
BENCHMARK(BM_BarePreviewWriteAnswerAndView)->Unit(benchmark::kMicrosecond);

// For the breakdown: the runner-status text after one task's stamp changed, on the
// bench store's 200 tasks (a copy of the state, so the live store stays as it is).
void BM_StatusTextAfterOneChange(benchmark::State& state) {
  auto kestrix = persistence::with_store(world().state(), [](const store::AppStore& store) { return store.kestrix_state; });
  if (!kestrix) std::abort();
  std::uint64_t round = 0;
  for (auto _ : state) {
    std::string& stamp = kestrix->scheduled_tasks[100].updated_at;
    stamp.back() = static_cast<char>('0' + (++round % 10));
    std::size_t size = 0;
    workspace::loaders::with_kestrix_state_view_text(*kestrix, [&](std::string_view text) { size = text.size(); });
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_StatusTextAfterOneChange)->Unit(benchmark::kMicrosecond);

void BM_DefinitionSync(benchmark::State& state) {
  for (auto _ : state) {
    auto synced = persistence::with_store(world().state(), [](const store::AppStore& store) {
      store::AppStore copy;
      copy.kestrix_state = store.kestrix_state;
      copy.kestrix_job_definitions = store.kestrix_job_definitions;
      return copy;
    });
    job_definitions::sync_kestrix_job_definitions(*synced);
    benchmark::DoNotOptimize(synced);
  }
}
BENCHMARK(BM_DefinitionSync)->Unit(benchmark::kMicrosecond);

void BM_WholeStoreCopy(benchmark::State& state) {
  for (auto _ : state) {
    auto copy = persistence::with_store(world().state(), [](const store::AppStore& store) { return store; });
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_WholeStoreCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
