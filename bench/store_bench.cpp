// Saving and loading a large store (10,000 chat sessions, 200,000 messages) through the
// persistence layer, beside the JSON library dumping and parsing the same content as
// one document: the baseline the layer's own cost is measured against.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "persistence/session_files.h"
#include "persistence/store_load.h"
#include "persistence/store_save.h"
#include "record_io/codec.h"
#include "store/app_store.h"

namespace {

namespace fs = std::filesystem;
using vantor::AppStore;

constexpr int kSessions = 10000;
constexpr int kMessagesPerSession = 20;

AppStore generated_store() {
  AppStore store;
  store.settings = vantor::Json{{"theme", "dark"}, {"workspace_dir", "/tmp/ws"}};
  store.active_space_id = "default";
  store.chat_sessions.reserve(kSessions);
  store.chat_messages.reserve(static_cast<std::size_t>(kSessions) * kMessagesPerSession);
  for (int s = 0; s < kSessions; ++s) {
    vantor::ChatSessionRecord session;
    session.id = "session-" + std::to_string(1700000000000LL + s);
    session.title = "会话 " + std::to_string(s);
    session.created_at = std::to_string(1700000000000LL + s);
    session.updated_at = session.created_at;
    session.metadata = vantor::Json{{"provider", "openai"}, {"model", "gpt-4o"}};
    for (int m = 0; m < kMessagesPerSession; ++m) {
      vantor::ChatMessageRecord message;
      message.id = "message-" + std::to_string(s) + "-" + std::to_string(m);
      message.session_id = session.id;
      message.role = m % 2 ? "assistant" : "user";
      message.content = "这是第 " + std::to_string(m) + " 条消息, with some English text to read back.";
      message.created_at = std::to_string(1700000000000LL + s * 100 + m);
      store.chat_messages.push_back(std::move(message));
    }
    store.chat_sessions.push_back(std::move(session));
  }
  return store;
}

const AppStore& store() {
  static const AppStore value = generated_store();
  return value;
}

fs::path bench_folder() {
  static const fs::path folder = fs::temp_directory_path() / ("vantor-store-bench-" + std::to_string(::getpid()));
  return folder;
}

fs::path store_path() { return bench_folder() / "vantor-state.json"; }

// The whole store, sessions and messages inline, as the library alone writes it.
const std::string& one_document() {
  static const std::string text = vantor::record_io::to_ordered(store()).dump(2);
  return text;
}

void BM_StoreSave(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vantor::persistence::persist_store(store_path(), store()));
}

void BM_StoreSaveBaselineDump(benchmark::State& state) {
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(one_document());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump(2));
}

void BM_StoreLoad(benchmark::State& state) {
  (void)vantor::persistence::persist_store(store_path(), store());
  for (auto _ : state) benchmark::DoNotOptimize(vantor::persistence::load_store(store_path()));
}

// Start-up load plus every session's history read back from its file.
void BM_StoreLoadWithHistory(benchmark::State& state) {
  (void)vantor::persistence::persist_store(store_path(), store());
  for (auto _ : state) {
    AppStore loaded = vantor::persistence::load_store(store_path());
    // Merged in one pass: opening sessions one by one rebuilds the identity sets each time.
    std::vector<vantor::persistence::SessionFileEntry> all;
    for (const auto& session : loaded.chat_sessions) {
      if (auto entries = vantor::persistence::load_session_file(store_path(), session.id)) {
        all.insert(all.end(), std::make_move_iterator(entries->begin()), std::make_move_iterator(entries->end()));
      }
    }
    vantor::persistence::apply_session_file_entries_to_store(loaded, std::move(all));
    benchmark::DoNotOptimize(loaded);
  }
}

void BM_StoreLoadBaselineParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(one_document()));
}

BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreSaveBaselineDump)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreLoadWithHistory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreLoadBaselineParse)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code error;
  fs::remove_all(bench_folder(), error);
  return 0;
}
