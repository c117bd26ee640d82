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
// `BM_StoreSaveAfterAddAt10000` the store file written after an add there (the whole
// store document, synced), alone: the background save's work, which an add no longer
// waits for. `BM_RequiredWritesAt5000` writes the files an add once rewrote whole
// (store, catalog and history included; an add now only appends to the last two), with
// the same bytes, replaced the same way (one after the other, and with the store file on
// a second thread). The programs through `vantor --headless` follow further down.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>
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
#include "platform/process.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "store/app_store.h"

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

std::vector<store::UserMemoryRecord> make_memories(int count = kMemories) {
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
  std::vector<store::UserMemoryRecord> memories;
  memories.reserve(count);
  for (int i = 0; i < count; ++i) {
    store::UserMemoryRecord memory;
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
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", (w.root / "workspace").string()}};
    store.active_space_id = "default";
    store.memories = make_memories();
    w.state = std::make_unique<AppState>(w.root / "state" / "vantor-state.json", std::move(store));
    if (auto built = mi::rebuild_memory_index_from_store(*w.state); !built) {
      std::fprintf(stderr, "index build failed: %s\n", built.error().message().c_str());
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
    // A change elsewhere in the store, as a chat round makes: the store's write count
    // moves as well as the save revision.
    (void)w.state->store->with([](store::AppStore& store) { store.active_space_id = store.active_space_id; }, "lock");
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
  auto memories = *persistence::with_store(*w.state, [](const store::AppStore& store) { return store.memories; });
  for (auto _ : bench) benchmark::DoNotOptimize(mi::memory_snapshot_fingerprint(memories));
}

// One add at 10,000 memories: the store change and the full rebuild that follows it.
void BM_AddOneAndRebuild(benchmark::State& bench) {
  auto& w = world();
  int added = 0;
  for (auto _ : bench) {
    auto changed = w.state->store->with(
        [&](store::AppStore& store) {
          store::UserMemoryRecord memory;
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

class SilentHandle final : public state::AppHandle {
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
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", (w.root / "workspace").string()}};
    store.active_space_id = "default";
    store.memories = make_memories(count);
    for (const auto& memory : store.memories) {
      store::MemoryHistoryRecord entry;
      entry.id = "memory-history-" + memory.id;
      entry.memory_id = memory.id;
      entry.origin_id = memory.id;
      entry.action = "create";
      entry.timestamp = memory.created_at;
      store.memory_history.push_back(std::move(entry));
    }
    w.state = std::make_unique<AppState>(w.root / "state" / "vantor-state.json", std::move(store));
    SilentHandle app;
    auto first =
        commands::memory_channel::handle_memory_channel(app, *w.state, "memory:add", Json{{"content", "warm-up"}});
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
    auto outcome = commands::memory_channel::handle_memory_channel(app, *w.state, "memory:add", payload);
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
    auto outcome = commands::memory_channel::handle_memory_channel(app, *w.state, "memory:add", payload);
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
    auto outcome = commands::memory_channel::handle_memory_channel(app, *w.state, "memory:add", payload);
    if (!outcome.is_value()) bench.SkipWithError("add failed");
  }
}

// The store file written at once: the whole store document of 5,000 memories and their
// history, as a change that is saved before it answers writes it.
void BM_StoreSaveAt5000(benchmark::State& bench) {
  auto& w = channel_world();
  for (auto _ : bench) {
    if (auto saved = persistence::persist_store_now(*w.state); !saved) bench.SkipWithError("save failed");
  }
}

// What the store file costs after an add at 10,000: one memory and its history entry
// put in the store, then the store file written at once, synced, as the background save
// writes it after the add has answered. The store document carries every memory and
// history entry.
void BM_StoreSaveAfterAddAt10000(benchmark::State& bench) {
  auto& w = channel_world(10000);
  int added = 0;
  for (auto _ : bench) {
    (void)w.state->store->with(
        [&](store::AppStore& store) {
          store::UserMemoryRecord memory = store.memories.back();
          memory.id = "memory-store-only-" + std::to_string(added++);
          store.memories.push_back(memory);
          store::MemoryHistoryRecord entry = store.memory_history.back();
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
  (void)commands::memory_channel::handle_memory_channel(app, *w.state, "memory:add", Json{{"content", "floor sample"}});
  const auto memory_folder = w.root / "workspace" / "memory";
  struct Written {
    std::filesystem::path path;
    platform::Durability durability;
    unsigned mode;
    std::string bytes;
  };
  std::vector<Written> files = {
      {w.state->store_path, platform::Durability::synced, 0600, {}},
      {memory_folder / "maintenance-status.json", platform::Durability::flushed, 0666, {}},
      {memory_folder / "catalog.json", platform::Durability::flushed, 0666, {}},
      {memory_folder / "history.json", platform::Durability::flushed, 0666, {}},
      {memory_folder / "MEMORY.md", platform::Durability::flushed, 0666, {}},
  };
  std::size_t total = 0;
  for (auto& file : files) {
    std::ifstream in(file.path, std::ios::binary);
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    total += file.bytes.size();
  }
  auto write = [](const Written& file) {
    auto writer = platform::AtomicFileWriter::open(file.path, file.durability, file.mode);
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
    store::UserMemoryRecord memory;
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
    store::AppStore store{};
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
    (void)w.state->store->with([&](store::AppStore& store) { store.active_space_id = "space-" + std::to_string(round++ % 2); },
                               "lock");
    w.state->store_revision->fetch_add(1);
    auto section = memory::prompt::build_memory_prompt_section(*w.state, "interactive", std::nullopt, 8, kQuery);
    if (!section) bench.SkipWithError("no memory section");
    benchmark::DoNotOptimize(section);
  }
}

// The channels as the front end reaches them: `vantor --headless` (request line,
// channel, answer line) with its own home, in the same run as their bare peers,
// alternated round by round so that a busy machine weighs on all alike; medians.
// VANTOR_BINARY names the program (default: this build's), VANTOR_BINARY_BEFORE an
// earlier build measured beside it, round for round. `BM_HeadlessAdd` adds a memory to a
// store of 10,000 and to one of a single memory, against a bare FTS5 insert of the same
// row into a table of 10,000 and against one synced line appended to a file (the least a
// durable add writes). Rounds are a quarter of a second apart, as adds a person makes:
// the store's background save of the previous round is done before the next add.
// `BM_HeadlessChineseQuery` asks "memory:search" at 30,000 memories with Chinese
// queries taken in turn (more than the program keeps the hits of, so each one is
// searched), against the bare FTS5 query of the same question: the same texts in a
// table of their own that also holds each memory's status, so the active filter needs
// no join; both must give the same memories in the same order.
namespace headless {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int env_count(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::max(1, std::atoi(value)) : fallback;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// This build's program, or the one VANTOR_BINARY names; VANTOR_BINARY_BEFORE adds an
// earlier one.
std::vector<std::pair<std::string, fs::path>> programs_measured() {
  std::vector<std::pair<std::string, fs::path>> programs;
  if (const char* before = std::getenv("VANTOR_BINARY_BEFORE")) programs.emplace_back("before", before);
  fs::path binary = std::getenv("VANTOR_BINARY")
                        ? fs::path(std::getenv("VANTOR_BINARY"))
                        : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "vantor";
  programs.emplace_back(programs.empty() ? "program" : "after", binary);
  return programs;
}

// A home whose store file holds `count` memories, each with its "create" history entry,
// and whose workspace is under the home: a store in use for a while.
void seed_home(const fs::path& home, int count) {
  store::AppStore store{};
  store.settings = Json{{"workspace_dir", (home / "ws").string()}};
  store.active_space_id = "default";
  store.memories = make_memories(count);
  for (const auto& memory : store.memories) {
    store::MemoryHistoryRecord entry;
    entry.id = "memory-history-" + memory.id;
    entry.memory_id = memory.id;
    entry.origin_id = memory.id;
    entry.action = "create";
    entry.timestamp = memory.created_at;
    entry.after = record_io::to_value(memory);
    store.memory_history.push_back(std::move(entry));
  }
  const fs::path config = home / ".config" / "Vantor";
  fs::create_directories(config);
  fs::create_directories(home / "tmp");
  std::ofstream(config / "vantor-state.json") << store::write_store_document(store);
}

class Program {
 public:
  Program(const fs::path& home, const fs::path& binary) : home_(home) {
    platform::process::ProcessOptions options;
    options.argv = {binary.string(), "--headless"};
    options.env = {{"HOME", home.string()},
                   {"XDG_CONFIG_HOME", (home / ".config").string()},
                   {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                   {"XDG_CACHE_HOME", (home / ".cache").string()},
                   {"TMPDIR", (home / "tmp").string()},
                   {"PATH", "/usr/bin:/bin"}};
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) {
      std::fprintf(stderr, "cannot start %s: %s\n", binary.c_str(), child.error().message().c_str());
      std::exit(1);
    }
    child_.emplace(std::move(*child));
  }
  ~Program() {
    child_->close_stdin();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!child_->try_wait()) {
      if (Clock::now() > deadline) {
        child_->kill_group(SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child_->wait();
  }

  Json invoke(const std::string& channel, const Json& payload) {
    const int id = next_id_++;
    (void)child_->write_stdin(dump_compact(Json{{"id", id},
                                                {"command", "ipc_invoke"},
                                                {"args", {{"channel", channel}, {"payload", payload}}}}) +
                              "\n");
    const std::string marker = "\"id\":" + std::to_string(id);
    while (auto line = child_->read_stdout_line(std::chrono::seconds(300))) {
      if (line->find(marker) == std::string::npos) continue;
      auto parsed = parse_json(*line);
      if (parsed && parsed->value("id", -1) == id) {
        if (!parsed->contains("ok")) {
          std::fprintf(stderr, "%s failed: %s\n", channel.c_str(), line->c_str());
          std::exit(1);
        }
        return (*parsed)["ok"];
      }
    }
    std::fprintf(stderr, "no answer to %s\n", channel.c_str());
    std::exit(1);
  }

  const fs::path& home() const { return home_; }

 private:
  fs::path home_;
  std::optional<platform::process::ChildProcess> child_;
  int next_id_ = 1;
};

fs::path scratch_root() {
  char pattern[] = "/tmp/vantor-memory-headless-bench-XXXXXX";
  return ::mkdtemp(pattern);
}

// A bare FTS5 table of `memories`, with the columns and texts the memory index gives
// its documents and each memory's status beside them (WAL, synchronous NORMAL).
void fill_bare_table(SQLite::Database& db, const std::vector<store::UserMemoryRecord>& memories) {
  db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  db.exec("CREATE VIRTUAL TABLE t USING fts5(id UNINDEXED, status UNINDEXED, content, memory_type, tags, "
          "search_text, tokenize='unicode61')");
  SQLite::Transaction fill(db);
  SQLite::Statement insert(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (const auto& memory : memories) {
    std::string tags;
    for (const auto& tag : memory.tags) tags += (tags.empty() ? "" : " ") + tag;
    tags += " ";
    for (std::size_t i = 0; i < memory.entities.size(); ++i) tags += (i ? " " : "") + memory.entities[i];
    insert.reset();
    insert.bind(1, memory.id);
    insert.bind(2, memory.status.value_or("active"));
    insert.bind(3, memory.content);
    insert.bind(4, memory.type);
    insert.bind(5, tags);
    insert.bind(6, mi::memory_document_text(memory));
    insert.exec();
  }
  fill.commit();
}

void print_row(const char* what, double value, const char* unit, double against, const char* peer) {
  std::fprintf(stderr, "  %-44s %9.3f %s  %6.2fx %s\n", what, value, unit, value / against, peer);
}

}  // namespace headless

void BM_HeadlessAdd(benchmark::State& bench) {
  namespace fs = std::filesystem;
  using headless::Clock;
  const int rounds = headless::env_count("ADD_ROUNDS", 40);
  const fs::path root = headless::scratch_root();
  struct Measured {
    std::string label;
    std::unique_ptr<headless::Program> large, single;
    std::vector<double> large_ms, single_ms;
  };
  std::vector<Measured> programs;
  for (const auto& [label, binary] : headless::programs_measured()) {
    Measured measured{label, nullptr, nullptr, {}, {}};
    headless::seed_home(root / (label + "-10000"), kMemories);
    headless::seed_home(root / (label + "-1"), 1);
    measured.large = std::make_unique<headless::Program>(root / (label + "-10000"), binary);
    measured.single = std::make_unique<headless::Program>(root / (label + "-1"), binary);
    // The first add of a program writes the memory folder whole; it is not counted.
    (void)measured.large->invoke("memory:add", Json{{"content", "warm-up"}});
    (void)measured.single->invoke("memory:add", Json{{"content", "warm-up"}});
    programs.push_back(std::move(measured));
  }
  SQLite::Database bare((root / "bare.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  headless::fill_bare_table(bare, make_memories(kMemories));
  const fs::path lines = root / "lines.jsonl";
  std::vector<double> bare_ms, line_ms;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto _ : bench) {
    for (int round = 0; round < rounds; ++round) {
      const std::string content = "周末 跑步 morning note " + std::to_string(round);
      const Json payload{{"content", content}, {"type", "fact"}, {"tags", Json::array({"topic1"})}};
      for (auto& measured : programs) {
        auto started = Clock::now();
        (void)measured.large->invoke("memory:add", payload);
        measured.large_ms.push_back(headless::ms(Clock::now() - started));
        started = Clock::now();
        (void)measured.single->invoke("memory:add", payload);
        measured.single_ms.push_back(headless::ms(Clock::now() - started));
      }
      store::UserMemoryRecord memory;
      memory.id = "memory-bare-" + std::to_string(round);
      memory.content = content;
      memory.type = "fact";
      memory.tags = {"topic1"};
      auto started = Clock::now();
      SQLite::Statement insert(bare, "INSERT INTO t VALUES (?1, 'active', ?2, ?3, ?4, ?5)");
      insert.bind(1, memory.id);
      insert.bind(2, memory.content);
      insert.bind(3, memory.type);
      insert.bind(4, "topic1 ");
      insert.bind(5, mi::memory_document_text(memory));
      insert.exec();
      bare_ms.push_back(headless::ms(Clock::now() - started));
      started = Clock::now();
      const std::string line = dump_compact(record_io::to_value(memory)) + "\n";
      const int fd = ::open(lines.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0) {
        bench.SkipWithError("synced line failed");
      }
      if (fd >= 0) ::close(fd);
      line_ms.push_back(headless::ms(Clock::now() - started));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  const double bare_median = headless::median(bare_ms);
  const double line_median = headless::median(line_ms);
  std::fprintf(stderr, "memory:add through vantor --headless, %d rounds alternated, medians:\n", rounds);
  std::fprintf(stderr, "  %-44s %9.3f ms\n", "bare FTS5 insert at 10,000 (peer)", bare_median);
  std::fprintf(stderr, "  %-44s %9.3f ms\n", "one synced line appended", line_median);
  for (const auto& measured : programs) {
    const double large = headless::median(measured.large_ms);
    const double single = headless::median(measured.single_ms);
    headless::print_row((measured.label + " add at 10,000").c_str(), large, "ms", bare_median, "bare insert");
    headless::print_row((measured.label + " add at 1").c_str(), single, "ms", bare_median, "bare insert");
    std::fprintf(stderr, "  %-44s %9.2fx\n", (measured.label + " add at 10,000 / add at 1").c_str(), large / single);
    bench.counters[measured.label + "_add_at_10000_ms"] = large;
    bench.counters[measured.label + "_add_at_1_ms"] = single;
  }
  bench.counters["bare_insert_ms"] = bare_median;
  bench.counters["synced_line_ms"] = line_median;
  programs.clear();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void BM_HeadlessChineseQuery(benchmark::State& bench) {
  namespace fs = std::filesystem;
  using headless::Clock;
  constexpr int kQueryMemories = 30000;
  const int rounds = headless::env_count("QUERY_ROUNDS", 20);
  const std::vector<std::string> queries = {"今天 天气", "咖啡", "喜欢 跑步", "周末 读书", "上海 工作", "项目 周末",
                                            "写书", "天气 咖啡 上海", "目前 工作", "读书 喜欢", "跑步",
                                            "今天 喜欢 咖啡", "海上 写作"};
  const fs::path root = headless::scratch_root();
  struct Measured {
    std::string label;
    std::unique_ptr<headless::Program> program;
    std::vector<double> query_ms;
  };
  std::vector<Measured> programs;
  for (const auto& [label, binary] : headless::programs_measured()) {
    headless::seed_home(root / label, kQueryMemories);
    Measured measured{label, std::make_unique<headless::Program>(root / label, binary), {}};
    // The first search builds the index of the 30,000 memories.
    (void)measured.program->invoke("memory:search", Json{{"query", queries.front()}});
    programs.push_back(std::move(measured));
  }
  SQLite::Database bare((root / "bare.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  headless::fill_bare_table(bare, make_memories(kQueryMemories));
  auto bare_search = [&](const std::string& query) {
    SQLite::Statement search(bare,
                             "SELECT id, content, bm25(t) AS r FROM t WHERE t MATCH ?1 AND status = 'active' "
                             "ORDER BY r ASC LIMIT 50");
    search.bind(1, mi::memory_fulltext_query(query));
    std::vector<std::string> ids;
    while (search.executeStep()) ids.push_back(search.getColumn(0).getString());
    return ids;
  };
  auto ids_of = [](const Json& hits) {
    std::vector<std::string> ids;
    for (const Json& hit : hits) ids.push_back(hit.value("id", ""));
    return ids;
  };
  // The same question gets the same answer from every program and from the peer.
  for (const auto& query : queries) {
    const auto expected = bare_search(query);
    for (auto& measured : programs) {
      const auto found = ids_of(measured.program->invoke("memory:search", Json{{"query", query}}));
      if (found != expected) {
        std::fprintf(stderr, "%s answers %s with %zu memories, the bare query with %zu, or in another order\n",
                     measured.label.c_str(), query.c_str(), found.size(), expected.size());
        bench.SkipWithError("answers differ");
        return;
      }
    }
  }
  std::vector<double> bare_ms;
  std::size_t hits = 0;
  for (auto _ : bench) {
    for (int round = 0; round < rounds; ++round) {
      for (const auto& query : queries) {
        for (auto& measured : programs) {
          const auto started = Clock::now();
          hits = measured.program->invoke("memory:search", Json{{"query", query}}).size();
          measured.query_ms.push_back(headless::ms(Clock::now() - started));
        }
        const auto started = Clock::now();
        benchmark::DoNotOptimize(bare_search(query));
        bare_ms.push_back(headless::ms(Clock::now() - started));
      }
    }
  }
  const double bare_median = headless::median(bare_ms);
  std::fprintf(stderr, "memory:search at 30,000 through vantor --headless, %d rounds of %zu queries, medians:\n",
               rounds, queries.size());
  std::fprintf(stderr, "  %-44s %9.3f ms\n", "bare FTS5 query (peer)", bare_median);
  for (const auto& measured : programs) {
    const double query = headless::median(measured.query_ms);
    headless::print_row((measured.label + " Chinese query").c_str(), query, "ms", bare_median, "bare query");
    bench.counters[measured.label + "_query_ms"] = query;
    bench.counters[measured.label + "_ratio"] = query / bare_median;
  }
  bench.counters["bare_query_ms"] = bare_median;
  bench.counters["hits"] = static_cast<double>(hits);
  programs.clear();
  std::error_code ignored;
  fs::remove_all(root, ignored);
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
BENCHMARK(BM_HeadlessAdd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HeadlessChineseQuery)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
