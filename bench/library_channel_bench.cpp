// The knowledge library's "knowledge:list-page" with a search (limit 60) over 10,000
// catalog items and 30,000 document blocks (200 items hold the searched word), through
// the library channel handler (pending transcription check, payload reading, catalog
// check, fresh connection, total, page, wander status, visual-search look-ups and the
// JSON answer); against the catalog's page alone and the same COUNT and page SELECT on one
// already open connection.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "commands/library/library_channel.h"
#include "knowledge_index/catalog.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/schema.h"
#include "state/app_state.h"

namespace {

using namespace vantor;

constexpr int kItems = 10000;
constexpr int kBlocksPerItem = 3;
constexpr std::int64_t kPageLimit = 60;
const std::string kQuery = "needle";

// The channel handler runs index jobs on the caller's thread under a handle like this
// one; the list page starts none.
class SilentHandle : public shell::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

struct LibraryBenchWorld {
  std::filesystem::path root;
  std::unique_ptr<AppState> state;
  std::filesystem::path catalog_file;

  ~LibraryBenchWorld() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

void fill(LibraryBenchWorld& w) {
  char pattern[] = "/tmp/vantor-library-bench-XXXXXX";
  w.root = ::mkdtemp(pattern);
  AppStore store;
  store.settings = Json{{"workspace_dir", (w.root / "ws").string()}};
  store.active_space_id = "space-a";
  w.state = std::make_unique<AppState>(w.root / "config" / "vantor-state.json", std::move(store));
  if (!knowledge_index::schema::ensure_catalog_ready(*w.state)) std::abort();
  w.catalog_file = *knowledge_index::catalog_root(*w.state) / "knowledge_catalog.sqlite";
  SQLite::Database db(w.catalog_file.string(), SQLite::OPEN_READWRITE);
  db.exec("BEGIN");
  SQLite::Statement item(db,
                         "INSERT INTO knowledge_items (item_id, workspace_id, kind, title, author, preview_text,"
                         " created_at, updated_at, tags_json, sample_files_json, file_count)"
                         " VALUES (?1, 'space-a', ?2, ?3, 'author', ?4, ?5, ?5, '[\"tag\"]', '[\"a.md\"]', 1)");
  SQLite::Statement block(db,
                          "INSERT INTO knowledge_document_blocks (block_id, document_id, source_id, root_path,"
                          " absolute_path, relative_path, block_index, line_start, line_end, text,"
                          " normalized_text) VALUES (?1, ?2, ?3, '/root', ?4, ?5, ?6, 1, 4, ?7, ?8)");
  for (int i = 0; i < kItems; ++i) {
    const std::string id = "item-" + std::to_string(i);
    const bool titled = i % 100 == 0;
    const bool in_text = i % 100 == 50;
    item.bind(1, id);
    item.bind(2, i % 3 == 0 ? "redbook-note" : i % 3 == 1 ? "document-source" : "youtube-video");
    item.bind(3, "Item title " + std::to_string(i) + (titled ? " with a needle" : ""));
    item.bind(4, "A short preview of item " + std::to_string(i));
    item.bind(5, std::to_string(1700000000000LL + i));
    item.exec();
    item.reset();
    for (int b = 0; b < kBlocksPerItem; ++b) {
      std::string text = "Paragraph " + std::to_string(b) + " of item " + std::to_string(i) +
                         " talks about spring launches, pricing and the audience of the account.";
      if (in_text && b == 2) text += " The needle is here.";
      block.bind(1, id + "-b" + std::to_string(b));
      block.bind(2, "doc-" + id);
      block.bind(3, id);
      block.bind(4, "/root/" + id + ".md");
      block.bind(5, id + ".md");
      block.bind(6, b);
      block.bind(7, text);
      block.bind(8, text);
      block.exec();
      block.reset();
    }
  }
  db.exec("COMMIT");
}

LibraryBenchWorld& world() {
  static LibraryBenchWorld built;
  static const bool filled = (fill(built), true);
  (void)filled;
  return built;
}

void BM_ListPageThroughLibraryChannel(benchmark::State& state) {
  auto& w = world();
  SilentHandle app;
  const Json payload{{"limit", kPageLimit}, {"query", kQuery}};
  std::int64_t total = 0;
  for (auto _ : state) {
    auto outcome = commands::library::handle_library_channel(app, *w.state, "knowledge:list-page", payload);
    if (!outcome.is_value()) {
      state.SkipWithError(outcome.is_error() ? outcome.error_text().c_str() : "not handled");
      break;
    }
    total = outcome.json()["total"].get<std::int64_t>();
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["total"] = static_cast<double>(total);
}
BENCHMARK(BM_ListPageThroughLibraryChannel)->Unit(benchmark::kMillisecond)->MinTime(3);

// The catalog's own page, without the channel around it: what the channel adds is the
// difference to the row above.
void BM_CatalogListPage(benchmark::State& state) {
  auto& w = world();
  std::int64_t total = 0;
  for (auto _ : state) {
    auto page = knowledge_index::catalog::list_page(*w.state, std::nullopt, kPageLimit, std::nullopt, kQuery,
                                                    std::nullopt);
    if (!page) {
      state.SkipWithError(page.error().c_str());
      break;
    }
    total = page->total;
    benchmark::DoNotOptimize(page);
  }
  state.counters["total"] = static_cast<double>(total);
}
BENCHMARK(BM_CatalogListPage)->Unit(benchmark::kMillisecond)->MinTime(3);

// The page's COUNT and SELECT straight on an open connection; the total.
std::int64_t bare_count_and_page(SQLite::Database& db) {
  const std::string filter = knowledge_index::catalog::kPageFilterSql;
  const std::string pattern = "%" + kQuery + "%";
  SQLite::Statement count(db, "SELECT COUNT(*) FROM knowledge_items WHERE" + filter);
  count.bind(1, "space-a");
  count.bind(2);
  count.bind(3, pattern);
  count.executeStep();
  const std::int64_t total = count.getColumn(0).getInt64();
  SQLite::Statement rows(db, "SELECT * FROM knowledge_items WHERE" + filter +
                                 " ORDER BY updated_at DESC, item_id DESC LIMIT ?4 OFFSET ?5");
  rows.bind(1, "space-a");
  rows.bind(2);
  rows.bind(3, pattern);
  rows.bind(4, kPageLimit);
  rows.bind(5, 0);
  while (rows.executeStep()) benchmark::DoNotOptimize(rows.getColumn(0).getString());
  return total;
}

void BM_BareCountAndPageSelect(benchmark::State& state) {
  auto& w = world();
  SQLite::Database db(w.catalog_file.string(), SQLite::OPEN_READWRITE);
  std::int64_t total = 0;
  for (auto _ : state) total = bare_count_and_page(db);
  state.counters["total"] = static_cast<double>(total);
}
BENCHMARK(BM_BareCountAndPageSelect)->Unit(benchmark::kMillisecond)->MinTime(3);

// Both in every iteration, so that a busy machine slows both alike; the one that runs
// second finds the file's pages warmer, so the order alternates. "ratio" is the channel's
// time over the bare queries' time.
void BM_ChannelOverBareInterleaved(benchmark::State& state) {
  auto& w = world();
  SilentHandle app;
  SQLite::Database db(w.catalog_file.string(), SQLite::OPEN_READWRITE);
  const Json payload{{"limit", kPageLimit}, {"query", kQuery}};
  std::chrono::steady_clock::duration channel{}, bare{};
  bool channel_first = true;
  for (auto _ : state) {
    auto run_bare = [&] {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(bare_count_and_page(db));
      bare += std::chrono::steady_clock::now() - start;
    };
    if (!channel_first) run_bare();
    const auto start = std::chrono::steady_clock::now();
    auto outcome = commands::library::handle_library_channel(app, *w.state, "knowledge:list-page", payload);
    channel += std::chrono::steady_clock::now() - start;
    if (channel_first) run_bare();
    channel_first = !channel_first;
    if (!outcome.is_value()) {
      state.SkipWithError("the channel failed");
      break;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["channel_ms"] = std::chrono::duration<double, std::milli>(channel).count() / iterations;
  state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bare).count() / iterations;
  state.counters["ratio"] = std::chrono::duration<double>(channel).count() / std::chrono::duration<double>(bare).count();
}
BENCHMARK(BM_ChannelOverBareInterleaved)->Unit(benchmark::kMillisecond)->MinTime(10);

}  // namespace

BENCHMARK_MAIN();
