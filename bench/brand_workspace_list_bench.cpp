// "brand-workspace:list" over 200 brands and 4,000 products (20 per brand, each with
// one image): the channel as shipped (reads rewrite the index files only when they are
// stale), the same list with the index files rewritten on every call (201 files), the
// rewrite alone, and the baseline: `select_brands` plus the bundle queries on one
// already open connection.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "brand_workspace/ai_index.h"
#include "commands/brand_workspace/channel.h"
#include "brand_workspace/database.h"
#include "brand_workspace/records.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace bw = vantor::brand_workspace;

constexpr int kBrands = 200;
constexpr int kProductsPerBrand = 20;

struct BrandBenchWorld {
  std::filesystem::path root;
  std::unique_ptr<AppState> state;
  std::filesystem::path database;

  BrandBenchWorld() {
    char pattern[] = "/tmp/vantor-brand-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(root / "config" / "vantor-state.json", std::move(store));
    auto ready = bw::prepare_workspace(*state);
    if (!ready) std::abort();
    database = root / "ws" / "assets" / "brand-workspace" / bw::kDatabaseFileName;
    SQLite::Database& db = **ready;
    db.exec("BEGIN");
    SQLite::Statement brand(db, "INSERT INTO brand_records VALUES (?1, ?2, 'desc', '1700000000000', ?3)");
    SQLite::Statement product(db, "INSERT INTO product_records VALUES (?1, ?2, ?3, 'desc', '1700000000000', ?4)");
    SQLite::Statement image(db, "INSERT INTO asset_refs VALUES (?1, 'product', ?2, ?3, 'image', '1700000000000')");
    for (int b = 0; b < kBrands; ++b) {
      const std::string brand_id = fmt::format("brand-{}", b);
      brand.bind(1, brand_id);
      brand.bind(2, fmt::format("Brand {}", b));
      brand.bind(3, fmt::format("{}", 1700000000000LL + b));
      brand.exec();
      brand.reset();
      for (int p = 0; p < kProductsPerBrand; ++p) {
        const std::string product_id = fmt::format("product-{}-{}", b, p);
        product.bind(1, product_id);
        product.bind(2, brand_id);
        product.bind(3, fmt::format("Product {}", p));
        product.bind(4, fmt::format("{}", 1700000000000LL + p));
        product.exec();
        product.reset();
        image.bind(1, "asset-" + product_id);
        image.bind(2, product_id);
        image.bind(3, "https://example.invalid/" + product_id + ".png");
        image.exec();
        image.reset();
      }
    }
    db.exec("COMMIT");
    // The sample brand seeded above stays: 201 brands, 4,002 products.
  }
  ~BrandBenchWorld() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

BrandBenchWorld& world() {
  static BrandBenchWorld shared;
  return shared;
}

void BM_ListAsShipped(benchmark::State& s) {
  auto& w = world();
  for (auto _ : s) {
    auto outcome =
        commands::brand_workspace_channel::handle_brand_workspace_channel(*w.state, "brand-workspace:list", Json());
    if (!outcome.is_value()) s.SkipWithError("list failed");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ListAsShipped)->Unit(benchmark::kMillisecond);

void BM_ListRewritingIndexEveryCall(benchmark::State& s) {
  auto& w = world();
  for (auto _ : s) {
    auto db = bw::prepare_workspace(*w.state, bw::IndexRefresh::always);
    if (!db) s.SkipWithError("prepare failed");
    auto brands = bw::select_brands(**db);
    Json bundles = Json::array();
    for (auto& brand : *brands) benchmark::DoNotOptimize(bw::brand_bundle(**db, std::move(brand)));
  }
}
BENCHMARK(BM_ListRewritingIndexEveryCall)->Unit(benchmark::kMillisecond);

void BM_IndexRewriteAlone(benchmark::State& s) {
  auto& w = world();
  SQLite::Database db(w.database.string(), SQLite::OPEN_READWRITE);
  for (auto _ : s) {
    if (!bw::rebuild_ai_index_with_connection(db, *w.state)) s.SkipWithError("rebuild failed");
  }
}
BENCHMARK(BM_IndexRewriteAlone)->Unit(benchmark::kMillisecond);

void BM_BareQueriesOnOpenConnection(benchmark::State& s) {
  auto& w = world();
  SQLite::Database db(w.database.string(), SQLite::OPEN_READWRITE);
  for (auto _ : s) {
    auto brands = bw::select_brands(db);
    for (auto& brand : *brands) benchmark::DoNotOptimize(bw::brand_bundle(db, std::move(brand)));
  }
}
BENCHMARK(BM_BareQueriesOnOpenConnection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
