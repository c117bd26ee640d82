// The chat prompt's memory recall over 10,000 memories: `recall_memory_matches_indexed`
// (limit 8, no filter) against the bare FTS5 `MATCH … ORDER BY bm25` statement of the
// same query on an open handle. The recall runs once per chat turn; between two turns
// the store has usually changed elsewhere (the turn's messages), which the second
// recall case plays by moving the store revision before each call. Also one memory
// added at 10,000 through the store step and the index; and "memory:add" whole through
// its channel at 5,000 memories (store change, the three memory files, the maintenance
// status and the index) beside a bare FTS5 insert of the same row into a table of the
// same size (the peer). From the fifth pending add on, every add also runs a maintenance
// pass, which renders all memories into its prompt and then fails here for want of a
// model; `BM_AddThroughChannelAt5000` keeps that in, `BM_AddWithoutMaintenancePassAt5000`
// resets the pending count between adds (outside the timing) to show the add alone.
// `BM_AddWithoutMaintenancePassAt10000` is the same add at 10,000 memories, and
// `BM_StoreSaveAfterAddAt10000` the store file an add there has written before it
// answers (the whole store document, synced), alone. `BM_RequiredWritesAt5000` writes
// the files an add once rewrote whole (catalog and history included, which an add now
// only appends to), with the same bytes, replaced the same way (one after the other, and
// with the store file on a second thread as the add writes it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

#include "commands/memory/memory.h"
#include "memory/index.h"
#include "memory/maintenance.h"
#include "memory/prompt.h"
#include "persistence/store_access.h"
#include "platform/atomic_file.h"
#include "persistence/store_io.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace mi = vantor::memory::index;

constexpr int kMemories = 10000;
const std::string kQuery = "今天 天气 咖啡 morning";

struct RecallBenchWorld {
  std::filesystem::path root;
  std::unique_ptr<AppState> state;

  ~RecallBenchWorld() {
    state.reset();
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

std::vector<UserMemoryRecord> make_memories(int count = kMemories) {
  // About 600 words: every pair of 20 ideographs, and English words, so that one word
  // is in a few hundred memories, as in a varied store.
  const std::vector<std::string> ideographs = {"今", "天", "气", "咖", "啡", "喜", "欢", "工", "作", "项",
                                               "目", "周", "末", "跑", "步", "读", "书", "写", "上", "海"};
  std::vector<std::string> words;
  for (const auto& first : ideographs) {
    for (const auto& second : ideographs) words.push_back(first + second);
  }
  for (int i = 0; i < 200; ++i) words.push_back("topic" + std::to_string(i));
  words.push_back("morning");
  const std::vector<std::string> types = {"preference", "fact", "profile", "task"};
  std::mt19937 random(11);
  std::vector<UserMemoryRecord> memories;
  memories.reserve(count);
  for (int i = 0; i < count; ++i) {
    UserMemoryRecord memory;
    memory.id = "memory-" + std::to_string(1'700'000'000'000 + i);
    for (int w = 0; w < 12; ++w) {
      memory.content += words[random() % words.size()];
      memory.content += (w % 3 == 2) ? "，" : "";
    }
    memory.type = types[random() % types.size()];
    memory.tags = {words[random() % words.size()], words[random() % words.size()]};
    memory.created_at = 1'700'000'000'000 + i;
    if (i % 4 == 0) memory.updated_at = memory.created_at + 1000;
    if (i % 10 == 0) memory.status = "archived";
    memory.revision = 1;
    memories.push_back(std::move(memory));
  }
  return memories;
}

RecallBenchWorld& world() {
  static RecallBenchWorld w;
  static const bool made = [] {
    w.root = std::filesystem::temp_directory_path() / ("vantor-memory-bench-" + std::to_string(::getpid()));
    AppStore store{};
    store.settings = Json{{"workspace_dir", (w.root / "workspace").string()}};
    store.active_space_id = "default";
    store.memories = make_memories();
    w.state = std::make_unique<AppState>(w.root / "state" / "vantor-state.json", std::move(store));
    if (auto built = mi::rebuild_memory_index_from_store(*w.state); !built) {
      std::fprintf(stderr, "index build failed: %s\n", built.error().c_str());
      std::abort();
    }
    return true;
  }();
  (void)made;
  return w;
}

mi::MemorySearchOptions recall_options() {
  mi::MemorySearchOptions options;
  options.query = kQuery;
  options.limit = 8;
  return options;
}

void BM_RecallIndexed(benchmark::State& bench) {
  auto& w = world();
  const auto options = recall_options();
  for (auto _ : bench) {
    auto items = mi::recall_memory_matches_indexed(*w.state, options);
    if (!items || items->empty()) bench.SkipWithError("recall failed");
    benchmark::DoNotOptimize(items);
  }
}

void BM_RecallIndexedAfterStoreChange(benchmark::State& bench) {
  auto& w = world();
  const auto options = recall_options();
  for (auto _ : bench) {
    w.state->store_revision->fetch_add(1);
    auto items = mi::recall_memory_matches_indexed(*w.state, options);
    if (!items || items->empty()) bench.SkipWithError("recall failed");
    benchmark::DoNotOptimize(items);
  }
}

void BM_BareFts5Statement(benchmark::State& bench) {
  auto& w = world();
  SQLite::Database db((w.root / "workspace" / "memory" / "index.sqlite").string(), SQLite::OPEN_READWRITE);
  const std::string match = mi::memory_fulltext_query(kQuery);
  for (auto _ : bench) {
    SQLite::Statement search(db,
                             "SELECT i.id, bm25(memory_records_fts) AS bm25_rank FROM memory_records_fts "
                             "JOIN memory_records_index i ON i.id = memory_records_fts.id "
                             "WHERE memory_records_fts MATCH ?1 AND (?2 = 1 OR i.status = 'active') "
                             "ORDER BY bm25_rank ASC LIMIT ?3");
    search.bind(1, match);
    search.bind(2, 0);
    search.bind(3, 8);
    std::vector<std::pair<std::string, double>> rows;
    while (search.executeStep()) rows.emplace_back(search.getColumn(0).getString(), search.getColumn(1).getDouble());
    benchmark::DoNotOptimize(rows);
  }
}

// The part of a recall that a store change costs: the fingerprint of every memory.
void BM_SnapshotFingerprint(benchmark::State& bench) {
  auto& w = world();
  auto memories = *persistence::with_store(*w.state, [](const AppStore& store) { return store.memories; });
  for (auto _ : bench) benchmark::DoNotOptimize(mi::memory_snapshot_fingerprint(memories));
}

// One add at 10,000 memories: the store change and the full rebuild that follows it.
void BM_AddOneAndRebuild(benchmark::State& bench) {
  auto& w = world();
  int added = 0;
  for (auto _ : bench) {
    auto changed = w.state->store->with(
        [&](AppStore& store) {
          UserMemoryRecord memory;
          memory.id = "memory-added-" + std::to_string(added++);
          memory.content = "今天天气很好 morning coffee";
          memory.type = "fact";
          memory.created_at = 1'800'000'000'000;
          store.memories.push_back(std::move(memory));
        },
        "lock");
    if (!changed) bench.SkipWithError("store lock");
    if (auto rebuilt = mi::rebuild_memory_index_from_store(*w.state); !rebuilt) bench.SkipWithError("rebuild failed");
  }
  bench.counters["memories"] = static_cast<double>(kMemories + added);
}

}  // namespace


constexpr int kChannelMemories = 5000;

class SilentHandle final : public shell::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

// A store of 5,000 memories with one history entry each, its memory files and index
// written, as a workspace that has been in use for a while.
RecallBenchWorld& channel_world(int count = kChannelMemories) {
  static std::map<int, std::unique_ptr<RecallBenchWorld>> worlds;
  auto& slot = worlds[count];
  if (slot) return *slot;
  slot = std::make_unique<RecallBenchWorld>();
  RecallBenchWorld& w = *slot;
  {
    w.root = std::filesystem::temp_directory_path() /
             ("vantor-memory-add-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count));
    AppStore store{};
    store.settings = Json{{"workspace_dir", (w.root / "workspace").string()}};
    store.active_space_id = "default";
    store.memories = make_memories(count);
    for (const auto& memory : store.memories) {
      MemoryHistoryRecord entry;
      entry.id = "memory-history-" + memory.id;
      entry.memory_id = memory.id;
      entry.origin_id = memory.id;
      entry.action = "create";
      entry.timestamp = memory.created_at;
      store.memory_history.push_back(std::move(entry));
    }
    w.state = std::make_unique<AppState>(w.root / "state" / "vantor-state.json", std::move(store));
    SilentHandle app;
    auto first = memory::handle_memory_channel(app, *w.state, "memory:add", Json{{"content", "warm-up"}});
    if (!first.is_value()) {
      std::fprintf(stderr, "first add failed\n");
      std::abort();
    }
  }
  return w;
}

void BM_AddThroughChannelAt5000(benchmark::State& bench) {
  auto& w = channel_world();
  SilentHandle app;
  int added = 0;
  for (auto _ : bench) {
    Json payload{{"content", "周末 跑步 morning note " + std::to_string(added++)}, {"type", "fact"},
                 {"tags", Json::array({"topic1"})}};
    auto outcome = memory::handle_memory_channel(app, *w.state, "memory:add", payload);
    if (!outcome.is_value()) bench.SkipWithError("add failed");
  }
}

void BM_AddWithoutMaintenancePassAt5000(benchmark::State& bench) {
  auto& w = channel_world();
  SilentHandle app;
  int added = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    (void)memory::maintenance::write_memory_maintenance_status_for_workspace(
        *w.state, memory::maintenance::default_memory_maintenance_status());
    bench.ResumeTiming();
    Json payload{{"content", "周末 跑步 evening note " + std::to_string(added++)}, {"type", "fact"},
                 {"tags", Json::array({"topic2"})}};
    auto outcome = memory::handle_memory_channel(app, *w.state, "memory:add", payload);
    if (!outcome.is_value()) bench.SkipWithError("add failed");
  }
}

// The same at 10,000 memories: an add should cost what one memory costs, not what the
// list holds.
void BM_AddWithoutMaintenancePassAt10000(benchmark::State& bench) {
  auto& w = channel_world(10000);
  SilentHandle app;
  int added = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    (void)memory::maintenance::write_memory_maintenance_status_for_workspace(
        *w.state, memory::maintenance::default_memory_maintenance_status());
    bench.ResumeTiming();
    Json payload{{"content", "周末 跑步 night note " + std::to_string(added++)}, {"type", "fact"},
                 {"tags", Json::array({"topic3"})}};
    auto outcome = memory::handle_memory_channel(app, *w.state, "memory:add", payload);
    if (!outcome.is_value()) bench.SkipWithError("add failed");
  }
}

// What an add now waits for besides its own work: the store file written at once (the
// whole store document of 5,000 memories and their history), so that a process killed
// after the answer keeps the memory.
void BM_StoreSaveAt5000(benchmark::State& bench) {
  auto& w = channel_world();
  for (auto _ : bench) {
    if (auto saved = persistence::persist_store_now(*w.state); !saved) bench.SkipWithError("save failed");
  }
}

// What the store file costs an add at 10,000: one memory and its history entry put in
// the store, then the store file written at once, synced, as the add has it written
// before answering. The store document carries every memory and history entry.
void BM_StoreSaveAfterAddAt10000(benchmark::State& bench) {
  auto& w = channel_world(10000);
  int added = 0;
  for (auto _ : bench) {
    (void)w.state->store->with(
        [&](AppStore& store) {
          UserMemoryRecord memory = store.memories.back();
          memory.id = "memory-store-only-" + std::to_string(added++);
          store.memories.push_back(memory);
          MemoryHistoryRecord entry = store.memory_history.back();
          entry.id = "memory-history-store-only-" + std::to_string(added);
          store.memory_history.push_back(std::move(entry));
        },
        "lock");
    w.state->store_revision->fetch_add(1);
    if (auto saved = persistence::persist_store_now(*w.state); !saved) bench.SkipWithError("save failed");
  }
  std::error_code ignored;
  bench.counters["store_file"] = static_cast<double>(std::filesystem::file_size(w.state->store_path, ignored));
}

// The floor of an add at 5,000: the files an add must have written before it answers,
// with the bytes they hold after an add, each replaced the way the add replaces it (a
// temporary sibling renamed over it; the store file also synced, the memory folder's
// files flushed to the operating system). What an add costs beyond this and a bare FTS5
// insert is its own work.
void BM_RequiredWritesAt5000(benchmark::State& bench) {
  auto& w = channel_world();
  SilentHandle app;
  (void)memory::handle_memory_channel(app, *w.state, "memory:add", Json{{"content", "floor sample"}});
  const auto memory_folder = w.root / "workspace" / "memory";
  struct Written {
    std::filesystem::path path;
    persistence::Durability durability;
    unsigned mode;
    std::string bytes;
  };
  std::vector<Written> files = {
      {w.state->store_path, persistence::Durability::synced, 0600, {}},
      {memory_folder / "maintenance-status.json", persistence::Durability::flushed, 0666, {}},
      {memory_folder / "catalog.json", persistence::Durability::flushed, 0666, {}},
      {memory_folder / "history.json", persistence::Durability::flushed, 0666, {}},
      {memory_folder / "MEMORY.md", persistence::Durability::flushed, 0666, {}},
  };
  std::size_t total = 0;
  for (auto& file : files) {
    std::ifstream in(file.path, std::ios::binary);
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    total += file.bytes.size();
  }
  auto write = [](const Written& file) {
    auto writer = persistence::AtomicFileWriter::open(file.path, file.durability, file.mode);
    return writer && writer->write(file.bytes) && writer->commit();
  };
  // With the argument 1 the store file is written on a second thread beside the others,
  // as the add does.
  const bool overlapped = bench.range(0) == 1;
  for (auto _ : bench) {
    bool written = true;
    if (overlapped) {
      auto store_file = std::async(std::launch::async, [&] { return write(files[0]); });
      for (std::size_t i = 1; i < files.size(); ++i) written = write(files[i]) && written;
      written = store_file.get() && written;
    } else {
      for (const auto& file : files) written = write(file) && written;
    }
    if (!written) bench.SkipWithError("write failed");
  }
  bench.counters["bytes"] = static_cast<double>(total);
  bench.counters["store_file"] = static_cast<double>(files[0].bytes.size());
  bench.counters["catalog"] = static_cast<double>(files[2].bytes.size());
  bench.counters["history"] = static_cast<double>(files[3].bytes.size());
}

// The peer: one row into a bare FTS5 table already holding 5,000 rows of the same
// texts, committed (WAL, synchronous NORMAL, as the index runs).
void BM_BareFts5InsertAt5000(benchmark::State& bench) {
  const auto path = std::filesystem::temp_directory_path() / ("vantor-memory-bare-" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  {
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    db.exec("CREATE VIRTUAL TABLE t USING fts5(id UNINDEXED, content, memory_type, tags, search_text)");
    SQLite::Transaction fill(db);
    SQLite::Statement insert(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
    for (const auto& memory : make_memories(kChannelMemories)) {
      insert.reset();
      insert.bind(1, memory.id);
      insert.bind(2, memory.content);
      insert.bind(3, memory.type);
      insert.bind(4, memory.tags.empty() ? std::string() : memory.tags.front());
      insert.bind(5, mi::memory_document_text(memory));
      insert.exec();
    }
    fill.commit();
  }
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
  db.exec("PRAGMA synchronous = NORMAL;");
  int added = 0;
  for (auto _ : bench) {
    UserMemoryRecord memory;
    memory.id = "memory-bare-" + std::to_string(added);
    memory.content = "周末 跑步 morning note " + std::to_string(added++);
    memory.type = "fact";
    memory.tags = {"topic1"};
    SQLite::Statement insert(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
    insert.bind(1, memory.id);
    insert.bind(2, memory.content);
    insert.bind(3, memory.type);
    insert.bind(4, memory.tags.front());
    insert.bind(5, mi::memory_document_text(memory));
    insert.exec();
  }
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
}
// The chat round's memory section: 200 memories, the round's user message as the query,
// and a store change between rounds that leaves the memories alone (the round's own
// messages), as in a turn of many tool rounds.
RecallBenchWorld& prompt_world() {
  static RecallBenchWorld w;
  static const bool made = [] {
    w.root = std::filesystem::temp_directory_path() / ("vantor-memory-prompt-bench-" + std::to_string(::getpid()));
    AppStore store{};
    store.settings = Json{{"workspace_dir", (w.root / "workspace").string()}};
    store.active_space_id = "default";
    store.memories = make_memories(200);
    w.state = std::make_unique<AppState>(w.root / "state" / "vantor-state.json", std::move(store));
    return true;
  }();
  (void)made;
  return w;
}

void BM_PromptSectionRoundAfterStoreChange(benchmark::State& bench) {
  auto& w = prompt_world();
  int round = 0;
  for (auto _ : bench) {
    (void)w.state->store->with([&](AppStore& store) { store.active_space_id = "space-" + std::to_string(round++ % 2); },
                               "lock");
    w.state->store_revision->fetch_add(1);
    auto section = memory::prompt::build_memory_prompt_section(*w.state, "interactive", std::nullopt, 8, kQuery);
    if (!section) bench.SkipWithError("no memory section");
    benchmark::DoNotOptimize(section);
  }
}

BENCHMARK(BM_BareFts5Statement)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecallIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecallIndexedAfterStoreChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotFingerprint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PromptSectionRoundAfterStoreChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddOneAndRebuild)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AddThroughChannelAt5000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AddWithoutMaintenancePassAt5000)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_AddWithoutMaintenancePassAt10000)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_StoreSaveAfterAddAt10000)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_RequiredWritesAt5000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StoreSaveAt5000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BareFts5InsertAt5000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
