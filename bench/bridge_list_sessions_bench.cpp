// "session-bridge:list-sessions" over a store of 10,000 chat sessions (two messages
// each) with a full transcript index of 200 entries, answered as the channel answers it;
// against copying and sorting the same session records alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/bridge/channel.h"
#include "persistence/store_access.h"
#include "session_runtime/transcript_index.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace {

using namespace vantor;
using session_runtime::SessionTranscriptFileMeta;

constexpr int kBridgeSessions = 10000;

store::AppStore bridge_bench_store() {
  store::AppStore store;
  for (int i = 0; i < kBridgeSessions; ++i) {
    store::ChatSessionRecord session;
    session.id = "session-" + std::to_string(1700000000000LL + i);
    session.title = "Session " + std::to_string(i);
    session.created_at = std::to_string(1700000000000LL + i);
    // Times out of order, so the sort has work to do.
    session.updated_at = std::to_string(1700000000000LL + (i * 7919) % kBridgeSessions);
    session.metadata = Json{{"contextType", "chat"}};
    for (int m = 0; m < 2; ++m) {
      store::ChatMessageRecord message;
      message.id = session.id + "-" + std::to_string(m);
      message.session_id = session.id;
      message.role = m == 0 ? "user" : "assistant";
      message.content = "message text";
      message.created_at = session.created_at;
      store.chat_messages.push_back(std::move(message));
    }
    store.chat_sessions.push_back(std::move(session));
  }
  return store;
}

AppState& bridge_bench_state() {
  static AppState* state = [] {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("vantor-bridge-bench-" + std::to_string(::getpid()));
    auto* made = new AppState(folder / "vantor-state.json", bridge_bench_store());
    std::vector<SessionTranscriptFileMeta> entries;
    for (std::size_t i = 0; i < session_runtime::kTranscriptIndexCap; ++i) {
      SessionTranscriptFileMeta entry;
      entry.session_id = "session-" + std::to_string(1700000000000LL + static_cast<long long>(i) * 50);
      entry.title = "Indexed";
      entry.created_at = "1700000000000";
      entry.updated_at = std::to_string(1700000000000LL + static_cast<long long>(i));
      entry.protocol = "openai";
      entry.model_name = "model";
      entry.message_count = 4;
      entries.push_back(std::move(entry));
    }
    if (!session_runtime::persist_session_transcript_file_index(*made, entries)) std::abort();
    return made;
  }();
  return *state;
}

void BM_BridgeListSessions(benchmark::State& run) {
  AppState& state = bridge_bench_state();
  for (auto _ : run) {
    auto answer = commands::bridge::list_bridge_sessions(state);
    if (!answer || answer->size() != kBridgeSessions) run.SkipWithError("list failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_BridgeListSessions)->Unit(benchmark::kMillisecond);

void BM_CopyAndSortSessionsBaseline(benchmark::State& run) {
  AppState& state = bridge_bench_state();
  for (auto _ : run) {
    auto copied = persistence::with_store(state, [](const store::AppStore& store) {
      std::vector<store::ChatSessionRecord> sessions = store.chat_sessions;
      std::stable_sort(sessions.begin(), sessions.end(),
                       [](const store::ChatSessionRecord& a, const store::ChatSessionRecord& b) { return a.updated_at > b.updated_at; });
      return sessions;
    });
    benchmark::DoNotOptimize(copied);
  }
}
BENCHMARK(BM_CopyAndSortSessionsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
