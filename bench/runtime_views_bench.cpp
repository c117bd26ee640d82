// "runtime:get-checkpoints" and "runtime:get-trace" for one session of a store holding
// 200,000 checkpoints and 200,000 transcript records over 10,000 sessions, answered and
// written as text; against a bare filter, stable sort and dump of the same records with
// the JSON library alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/runtime/runtime_session_ops.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace {

using namespace vantor;
using runtime_records::SessionCheckpointRecord;
using runtime_records::SessionTranscriptRecord;

// With 20 rounds this gives 10,000 × 20 = 200,000 records in each list, of which 20 belong to the
// queried session.
constexpr int kSessions = 10000;
constexpr int kRecordsPerSession = 20;
// The number must stay below kSessions; otherwise no record matches and the baselines would time
// an empty answer.
const std::string kQueriedSession = "session-4242";

// Uses no clock or random input, so separate calls build equal records. The app state and the
// baseline store rely on this to be comparable.
store::AppStore runtime_views_store() {
  store::AppStore store;
  for (int i = 0; i < kSessions; ++i) {
    store::ChatSessionRecord session;
    session.id = "session-" + std::to_string(i);
    session.title = "Session";
    store.chat_sessions.push_back(std::move(session));
  }
  // Records of all sessions interleaved, times descending per round so sorting has work.
  for (int round = 0; round < kRecordsPerSession; ++round) {
    for (int i = 0; i < kSessions; ++i) {
      const std::string session_id = "session-" + std::to_string(i);
      // Rounds are 1000 ms apart and i % 7 adds at most 6 ms, so a session's later rounds are
      // always older. For session 4242 (4242 % 7 = 0), round 0 gets 1700000020000 and round 19
      // gets 1700000001000.
      const std::int64_t created = 1700000000000LL + (kRecordsPerSession - round) * 1000 + i % 7;
      SessionCheckpointRecord checkpoint;
      // Ids run from 0 to 199999 without repeats: round 19 of session 4242 gives
      // checkpoint-194242.
      checkpoint.id = "checkpoint-" + std::to_string(round * kSessions + i);
      checkpoint.session_id = session_id;
      checkpoint.runtime_id = "runtime-" + std::to_string(i % 3);
      checkpoint.checkpoint_type = "runtime.route";
      checkpoint.summary = "route resolved for the request";
      checkpoint.payload = Json{{"intent", "direct_answer"}, {"confidence", 0.55}};
      checkpoint.created_at = created;
      store.session_checkpoints.push_back(std::move(checkpoint));
      SessionTranscriptRecord line;
      line.id = "transcript-" + std::to_string(round * kSessions + i);
      line.session_id = session_id;
      line.record_type = "message";
      line.role = round % 2 == 0 ? "user" : "assistant";
      line.content = "a line of the conversation";
      line.created_at = created;
      store.session_transcript_records.push_back(std::move(line));
    }
  }
  return store;
}

// Built on the first call and then shared by both runtime benchmarks, which call it before their
// loops so that filling the store is not timed.
AppState& bench_state() {
  static AppState state(std::filesystem::temp_directory_path() / "vantor-runtime-views-bench" / "state.json",
                        runtime_views_store());
  return state;
}

// A second store with equal contents, so the baselines read plain records without going through
// AppState.
const store::AppStore& baseline_store() {
  static const store::AppStore store = runtime_views_store();
  return store;
}

// Accepts any record type that has session_id and created_at and that write_record_value can turn
// into JSON.
template <class Record>
std::string baseline_view(const std::vector<Record>& records) {
  // Holds pointers into `records` so that sorting moves no strings or payloads; the vector must
  // not change while they are in use.
  std::vector<const Record*> selected;
  for (const Record& record : records) {
    if (record.session_id == kQueriedSession) selected.push_back(&record);
  }
  // Selected records arrive newest first, so the sort reverses them: round 19 ends up in front.
  // Equal times would keep their store order.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const Record* a, const Record* b) { return a->created_at < b->created_at; });
  Json answer = Json::array();
  for (const Record* record : selected) answer.push_back(write_record_value(*record));
  return answer.dump();
}

void BM_RuntimeGetCheckpoints(benchmark::State& run) {
  AppState& state = bench_state();
  const commands::runtime_channel::runtime_session_ops::RuntimeRecordQuery query{.session_id = kQueriedSession};
  for (auto _ : run) {
    auto answer = commands::runtime_channel::runtime_session_ops::runtime_checkpoints_value(state, query);
    // Writing the text is part of the timed work, matching the dump at the end of baseline_view.
    benchmark::DoNotOptimize(answer->dump());
  }
}
BENCHMARK(BM_RuntimeGetCheckpoints)->Unit(benchmark::kMicrosecond);

void BM_BaselineCheckpoints(benchmark::State& run) {
  const store::AppStore& store = baseline_store();
  // Each iteration scans all 200,000 checkpoints again; nothing is kept between iterations.
  for (auto _ : run) benchmark::DoNotOptimize(baseline_view(store.session_checkpoints));
}
BENCHMARK(BM_BaselineCheckpoints)->Unit(benchmark::kMicrosecond);

// Same query as the checkpoint benchmark, answered through runtime_trace_value.
void BM_RuntimeGetTrace(benchmark::State& run) {
  AppState& state = bench_state();
  const commands::runtime_channel::runtime_session_ops::RuntimeRecordQuery query{.session_id = kQueriedSession};
  for (auto _ : run) {
    auto answer = commands::runtime_channel::runtime_session_ops::runtime_trace_value(state, query);
    benchmark::DoNotOptimize(answer->dump());
  }
}
BENCHMARK(BM_RuntimeGetTrace)->Unit(benchmark::kMicrosecond);

void BM_BaselineTrace(benchmark::State& run) {
  const store::AppStore& store = baseline_store();
  // Runs the same template over the transcript list, so the two baselines differ only in record
  // type and its JSON.
  for (auto _ : run) benchmark::DoNotOptimize(baseline_view(store.session_transcript_records));
}
BENCHMARK(BM_BaselineTrace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
