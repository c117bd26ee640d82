// The knowledge library's catalog page with a search over 20,000 items and 200,000
// document blocks (10 per item; 20 items hold the searched word), through `list_page`
// (catalog check, fresh connection, total, page, wander status and visual-search
// look-ups); against the same COUNT and page SELECT on one already open connection. The
// per-call catalog check is measured apart.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "knowledge_index/catalog.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/schema.h"
#include "state/app_state.h"

namespace {

using namespace vantor;

constexpr int kItems = 20000;
constexpr int kBlocksPerItem = 10;
constexpr std::uint64_t kPageLimit = 50;
const std::string kSearch = "needle";

const std::string kBareFilter = knowledge_index::catalog::kPageFilterSql;

struct CatalogBenchWorld {
  std::filesystem::path root;
  std::unique_ptr<AppState> state;
  std::filesystem::path catalog_file;

  ~CatalogBenchWorld() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

void fill(CatalogBenchWorld& w) {
    char pattern[] = "/tmp/vantor-catalog-bench-XXXXXX";
    w.root = ::mkdtemp(pattern);
    store::AppStore store;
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
                            "INSERT INTO knowledge_document_blocks (own_block_id, own_document_id, source_id, root_path,"
                            " own_absolute_path, relative_path, block_index, line_start, line_end, text,"
                            " normalized_text) VALUES (?1, ?2, ?3, '/root', ?4, ?5, ?6, 1, 4, ?7, ?8)");
    for (int i = 0; i < kItems; ++i) {
      const std::string id = "item-" + std::to_string(i);
      item.bind(1, id);
      item.bind(2, i % 3 == 0 ? "note" : i % 3 == 1 ? "document-source" : "youtube-video");
      item.bind(3, "Item title " + std::to_string(i));
      item.bind(4, "A short preview of item " + std::to_string(i));
      item.bind(5, std::to_string(1700000000000LL + i));
      item.exec();
      item.reset();
      for (int b = 0; b < kBlocksPerItem; ++b) {
        std::string text = "Paragraph " + std::to_string(b) + " of item " + std::to_string(i) +
                           " talks about spring launches, pricing and the audience of the account.";
        if (i % 1000 == 0 && b == 7) text += " The needle is here.";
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

CatalogBenchWorld& world() {
  static CatalogBenchWorld built;
  static const bool filled = (fill(built), true);
  (void)filled;
  return built;
}

void BM_ListPageWithSearch(benchmark::State& state) {
  auto& w = world();
  std::int64_t total = 0;
  for (auto _ : state) {
    auto page = knowledge_index::catalog::list_page(*w.state, std::nullopt, kPageLimit, std::nullopt, kSearch,
                                                    std::nullopt);
    if (!page) state.SkipWithError(page.error().message().c_str());
    total = page->total;
    benchmark::DoNotOptimize(page);
  }
  state.counters["total"] = static_cast<double>(total);
}
BENCHMARK(BM_ListPageWithSearch)->Unit(benchmark::kMillisecond)->MinTime(5);

void BM_BareCountAndPageSelect(benchmark::State& state) {
  auto& w = world();
  SQLite::Database db(w.catalog_file.string(), SQLite::OPEN_READWRITE);
  const std::string pattern = "%" + kSearch + "%";
  std::int64_t total = 0;
  for (auto _ : state) {
    SQLite::Statement count(db, "SELECT COUNT(*) FROM knowledge_items WHERE" + kBareFilter);
    count.bind(1, "space-a");
    count.bind(2);
    count.bind(3, pattern);
    count.executeStep();
    total = count.getColumn(0).getInt64();
    SQLite::Statement rows(db, "SELECT * FROM knowledge_items WHERE" + kBareFilter +
                                   " ORDER BY updated_at DESC, item_id DESC LIMIT ?4 OFFSET ?5");
    rows.bind(1, "space-a");
    rows.bind(2);
    rows.bind(3, pattern);
    rows.bind(4, static_cast<std::int64_t>(kPageLimit));
    rows.bind(5, 0);
    int read = 0;
    while (rows.executeStep()) {
      benchmark::DoNotOptimize(rows.getColumn(0).getString());
      ++read;
    }
    benchmark::DoNotOptimize(read);
  }
  state.counters["total"] = static_cast<double>(total);
}
BENCHMARK(BM_BareCountAndPageSelect)->Unit(benchmark::kMillisecond)->MinTime(5);

void BM_EnsureCatalogReady(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto ready = knowledge_index::schema::ensure_catalog_ready(*w.state);
    if (!ready) state.SkipWithError(ready.error().message().c_str());
  }
}
BENCHMARK(BM_EnsureCatalogReady)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
