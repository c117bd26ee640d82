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
#include <fmt/format.h>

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
class SilentHandle : public state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

// A workspace in a temporary folder whose catalog holds the items and blocks, made once
// by SQL that counts them out; removed at exit.
class LibraryBenchWorld {
 public:
  LibraryBenchWorld() {
    char pattern[] = "/tmp/vantor-library-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root_ / "ws").string()}};
    store.active_space_id = "space-a";
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", std::move(store));
    if (!knowledge_index::schema::ensure_catalog_ready(*state_)) std::abort();
    catalog_file_ = *knowledge_index::catalog_root(*state_) / "knowledge_catalog.sqlite";
    SQLite::Database db(catalog_file_.string(), SQLite::OPEN_READWRITE);
    // Every 100th item has the word in its title, every 100th (shifted by 50) in its
    // last block.
    db.exec(fmt::format(R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {items})
INSERT INTO knowledge_items (item_id, workspace_id, kind, title, author, preview_text, created_at, updated_at,
                             tags_json, sample_files_json, file_count)
SELECT 'item-' || i, 'space-a',
       CASE i % 3 WHEN 0 THEN 'redbook-note' WHEN 1 THEN 'document-source' ELSE 'youtube-video' END,
       'Item title ' || i || CASE WHEN i % 100 = 0 THEN ' with a needle' ELSE '' END, 'author',
       'A short preview of item ' || i, CAST(1700000000000 + i AS TEXT), CAST(1700000000000 + i AS TEXT),
       '["tag"]', '["a.md"]', 1
FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {items} * {blocks})
INSERT INTO knowledge_document_blocks (own_block_id, own_document_id, source_id, root_path, own_absolute_path, relative_path,
                                       block_index, line_start, line_end, text, normalized_text)
SELECT 'item-' || item || '-b' || block, 'doc-item-' || item, 'item-' || item, '/root',
       '/root/item-' || item || '.md', 'item-' || item || '.md', block, 1, 4, body, body
FROM (SELECT i / {blocks} AS item, i % {blocks} AS block,
             'Paragraph ' || (i % {blocks}) || ' of item ' || (i / {blocks}) ||
             ' talks about spring launches, pricing and the audience of the account.' ||
             CASE WHEN (i / {blocks}) % 100 = 50 AND i % {blocks} = {blocks} - 1 THEN ' The needle is here.'
                  ELSE '' END AS body
      FROM n);
COMMIT;
)sql",
                        fmt::arg("items", kItems), fmt::arg("blocks", kBlocksPerItem)));
  }
  ~LibraryBenchWorld() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  AppState& state() { return *state_; }
  const std::filesystem::path& catalog_file() const { return catalog_file_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<AppState> state_;
  std::filesystem::path catalog_file_;
};

LibraryBenchWorld& world() {
  static LibraryBenchWorld built;
  return built;
}

void BM_ListPageThroughLibraryChannel(benchmark::State& state) {
  auto& w = world();
  SilentHandle app;
  const Json payload{{"limit", kPageLimit}, {"query", kQuery}};
  std::int64_t total = 0;
  for (auto _ : state) {
    auto outcome = commands::library::handle_library_channel(app, w.state(), "knowledge:list-page", payload);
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
    auto page = knowledge_index::catalog::list_page(w.state(), std::nullopt, kPageLimit, std::nullopt, kQuery,
                                                    std::nullopt);
    if (!page) {
      state.SkipWithError(page.error().message().c_str());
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
  SQLite::Database db(w.catalog_file().string(), SQLite::OPEN_READWRITE);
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
  SQLite::Database db(w.catalog_file().string(), SQLite::OPEN_READWRITE);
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
    auto outcome = commands::library::handle_library_channel(app, w.state(), "knowledge:list-page", payload);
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
