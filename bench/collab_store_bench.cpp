// The collaboration store's two busiest writes on a large store (200 sessions, 2,000
// members, 20,000 tasks, 100,000 progress reports): one `create_collab_task` and one
// `submit_collab_report` per iteration, against a bare loop that does the lookups those
// two need (session, member, task, the task's report count) and the same two appends.
// The store grows by one task and one report per iteration in both. Also each of the two
// operations alone, and the text of the whole store document for scale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/collab_runtime/reports.h"
#include "runtime/collab_runtime/tasks.h"
#include "runtime_records/collab.h"
#include "store/app_store.h"

namespace {

using namespace vantor;
using runtime_records::CollabMemberRecord;
using runtime_records::CollabProgressReportRecord;
using runtime_records::CollabSessionRecord;
using runtime_records::CollabTaskRecord;

constexpr int kSessions = 200;
constexpr int kMembersPerSession = 10;
constexpr int kTasksPerSession = 100;
constexpr int kReportsPerTask = 5;

std::string session_id(int s) { return "collab-session-" + std::to_string(s); }
std::string member_id(int s, int m) { return "collab-member-" + std::to_string(s) + "-" + std::to_string(m); }
std::string task_id(int s, int t) { return "collab-task-" + std::to_string(s) + "-" + std::to_string(t); }

store::AppStore large_store() {
  store::AppStore store;
  for (int s = 0; s < kSessions; ++s) {
    CollabSessionRecord session;
    session.id = session_id(s);
    session.status = "active";
    store.collab_sessions.push_back(session);
    for (int m = 0; m < kMembersPerSession; ++m) {
      CollabMemberRecord member;
      member.id = member_id(s, m);
      member.session_id = session.id;
      member.status = "idle";
      store.collab_members.push_back(member);
    }
    for (int t = 0; t < kTasksPerSession; ++t) {
      CollabTaskRecord task;
      task.id = task_id(s, t);
      task.session_id = session.id;
      task.member_id = member_id(s, t % kMembersPerSession);
      task.title = "task";
      task.status = "completed";  // finished work keeps the members' executors free
      store.collab_tasks.push_back(task);
      for (int r = 0; r < kReportsPerTask; ++r) {
        CollabProgressReportRecord report;
        report.id = "collab-report-" + task.id + "-" + std::to_string(r);
        report.session_id = session.id;
        report.member_id = *task.member_id;
        report.task_id = task.id;
        report.report_type = "periodic";
        report.status = "reported";
        report.summary = "progress";
        store.collab_progress_reports.push_back(report);
      }
    }
  }
  return store;
}

// The last session, so every linear lookup walks the whole list.
const Json kTaskPayload = {{"sessionId", session_id(kSessions - 1)}, {"memberId", member_id(kSessions - 1, 3)},
                           {"title", "draft the outline"}};
// The task request as the create-task channel reads it from its payload, once per call.
runtime::collab_runtime::CollabTaskCreateRequest task_request() {
  auto request = runtime::collab_runtime::read_collab_task_create_request(kTaskPayload);
  if (!request) std::abort();
  return std::move(*request);
}
const Json kReportPayload = {{"sessionId", session_id(kSessions - 1)},
                             {"memberId", member_id(kSessions - 1, 3)},
                             {"taskId", task_id(kSessions - 1, 3)},
                             {"summary", "halfway"}};

void BM_CollabCreateTaskAndReport(benchmark::State& state) {
  store::AppStore store = large_store();
  for (auto _ : state) {
    auto task = runtime::collab_runtime::create_collab_task(store, task_request());
    auto report = runtime::collab_runtime::submit_collab_report(store, kReportPayload);
    if (!task || !report) std::abort();
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_CollabCreateTaskAndReport)->Unit(benchmark::kMicrosecond);

void BM_CollabCreateTaskOnly(benchmark::State& state) {
  store::AppStore store = large_store();
  for (auto _ : state) {
    auto task = runtime::collab_runtime::create_collab_task(store, task_request());
    if (!task) std::abort();
    benchmark::DoNotOptimize(task);
  }
}
BENCHMARK(BM_CollabCreateTaskOnly)->Unit(benchmark::kMicrosecond);

void BM_CollabReportOnly(benchmark::State& state) {
  store::AppStore store = large_store();
  for (auto _ : state) {
    auto report = runtime::collab_runtime::submit_collab_report(store, kReportPayload);
    if (!report) std::abort();
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_CollabReportOnly)->Unit(benchmark::kMicrosecond);

// The lookups the two operations need and the same two appends, by hand.
void bare_lookups_and_appends(store::AppStore& store, std::int64_t& counter) {
  const std::string session = session_id(kSessions - 1);
  const std::string member = member_id(kSessions - 1, 3);
  const std::string task = task_id(kSessions - 1, 3);
  const auto& sessions = store.collab_sessions;
  const auto& members = store.collab_members;
  const auto& tasks = store.collab_tasks;
  const auto& reports = store.collab_progress_reports;
  const bool found = std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == session; }) &&
                     std::any_of(members.begin(), members.end(),
                                 [&](const auto& m) { return m.id == member && m.session_id == session; }) &&
                     std::any_of(tasks.begin(), tasks.end(),
                                 [&](const auto& t) { return t.id == task && t.session_id == session; });
  const auto active = std::count_if(tasks.begin(), tasks.end(), [&](const auto& t) {
    return t.member_id == member && t.status == "running";
  });
  const auto task_reports =
      std::count_if(reports.begin(), reports.end(), [&](const auto& r) { return r.task_id == task; });
  // Kept as results: a count nothing reads is a loop the compiler may drop, and then
  // the peer would not walk the lists it stands for.
  benchmark::DoNotOptimize(active);
  benchmark::DoNotOptimize(task_reports);
  if (!found || active > 5 || task_reports < 0) std::abort();
  CollabTaskRecord created;
  created.id = "collab-task-bench-" + std::to_string(++counter);
  created.session_id = session;
  created.member_id = member;
  created.status = "todo";
  store.collab_tasks.push_back(std::move(created));
  CollabProgressReportRecord report;
  report.id = "collab-report-bench-" + std::to_string(counter);
  report.session_id = session;
  report.member_id = member;
  report.task_id = task;
  report.summary = "halfway";
  store.collab_progress_reports.push_back(std::move(report));
  benchmark::DoNotOptimize(store.collab_progress_reports.back());
}

void BM_BareLookupsAndAppends(benchmark::State& state) {
  store::AppStore store = large_store();
  std::int64_t counter = 0;
  for (auto _ : state) bare_lookups_and_appends(store, counter);
}
BENCHMARK(BM_BareLookupsAndAppends)->Unit(benchmark::kMicrosecond);

// Both in every iteration, each on its own store, taking turns at going first, so both
// grow alike and a busy machine slows both alike. "ratio" is the operations' time over
// the bare loop's. A run is 200 operations from the large store, so that every run
// measures a store of the same size: each operation gives the one member another task
// and the one task another report, and a free-running loop would measure a store the
// longer it ran the larger.
void BM_CollabOverBareInterleaved(benchmark::State& state) {
  store::AppStore ours = large_store();
  store::AppStore bare = large_store();
  std::int64_t counter = 0;
  std::chrono::steady_clock::duration ours_time{}, bare_time{};
  bool ours_first = true;
  for (auto _ : state) {
    const auto run_bare = [&] {
      const auto start = std::chrono::steady_clock::now();
      bare_lookups_and_appends(bare, counter);
      bare_time += std::chrono::steady_clock::now() - start;
    };
    if (!ours_first) run_bare();
    const auto start = std::chrono::steady_clock::now();
    auto task = runtime::collab_runtime::create_collab_task(ours, task_request());
    auto report = runtime::collab_runtime::submit_collab_report(ours, kReportPayload);
    ours_time += std::chrono::steady_clock::now() - start;
    if (!task || !report) std::abort();
    benchmark::DoNotOptimize(report);
    if (ours_first) run_bare();
    ours_first = !ours_first;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ours_us"] = std::chrono::duration<double, std::micro>(ours_time).count() / iterations;
  state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bare_time).count() / iterations;
  state.counters["ratio"] =
      std::chrono::duration<double>(ours_time).count() / std::chrono::duration<double>(bare_time).count();
}
BENCHMARK(BM_CollabOverBareInterleaved)->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(3);

// For scale: the text of the whole store document for that store, which every save of
// the store still writes after a change (the save is the store's own business).
void BM_WholeStoreDocument(benchmark::State& state) {
  const store::AppStore store = large_store();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = store::write_store_document(store);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["document_mb"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WholeStoreDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
