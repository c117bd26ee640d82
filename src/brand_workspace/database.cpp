#include "brand_workspace/database.h"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/keyed_mutex.h"
#include "brand_workspace/ai_index.h"
#include "brand_workspace/paths.h"
#include "brand_workspace/statement_guard.h"
#include "persistence/prepared_databases.h"
#include "state/app_state.h"

namespace vantor::brand_workspace {

namespace {

namespace fs = std::filesystem;

// Per connection: foreign-key enforcement and the sync level are connection settings,
// so every connection sets them again.
constexpr const char* kConnectionPragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA foreign_keys = ON;";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS brand_records (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS asset_refs (
  id TEXT PRIMARY KEY,
  owner_type TEXT NOT NULL,
  owner_id TEXT NOT NULL,
  path TEXT NOT NULL,
  role TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_asset_refs_owner ON asset_refs (owner_type, owner_id, role, id);
CREATE TABLE IF NOT EXISTS product_records (
  id TEXT PRIMARY KEY,
  brand_id TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY(brand_id) REFERENCES brand_records(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_products_brand_id ON product_records (brand_id, updated_at DESC, id);
CREATE TABLE IF NOT EXISTS product_skus (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL,
  name TEXT NOT NULL,
  variant_text TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY(product_id) REFERENCES product_records(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_skus_product_id ON product_skus (product_id, updated_at DESC, id);
CREATE TABLE IF NOT EXISTS product_detail_pages (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL,
  platform TEXT NOT NULL,
  market TEXT NOT NULL DEFAULT '',
  locale TEXT NOT NULL DEFAULT '',
  title TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(product_id, platform, market, locale),
  FOREIGN KEY(product_id) REFERENCES product_records(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_detail_pages_product_platform
  ON product_detail_pages (product_id, platform, market, locale);
)sql";

// Older databases lack the variant text of their SKUs.
void add_variant_text_column(SQLite::Database& db) {
  const std::string table = "product_skus";
  const std::string column = "variant_text";
  const std::string definition = "TEXT NOT NULL DEFAULT ''";
  SQLite::Statement info(db, fmt::format("PRAGMA table_info({})", table));
  while (info.executeStep()) {
    if (info.getColumn(1).getString() == column) return;
  }
  db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition));
}

struct SampleImage {
  const char* id;
  const char* owner_type;
  const char* owner_id;
  const char* url;
};

constexpr const char* kSampleBrandId = "brand_sample_apple";

constexpr std::array kSampleImages = {
    SampleImage{"asset_sample_apple_logo", "brand", kSampleBrandId,
                "https://upload.wikimedia.org/wikipedia/commons/f/fa/Apple_logo_black.svg"},
    SampleImage{"asset_sample_iphone_image", "product", "product_sample_iphone",
                "https://upload.wikimedia.org/wikipedia/commons/1/13/IPhone_15_Pro_Vector.jpg"},
    SampleImage{"asset_sample_ipad_image", "product", "product_sample_ipad",
                "https://upload.wikimedia.org/wikipedia/commons/7/7c/IPad_Pro_2020.jpg"},
};

struct SampleProduct {
  const char* id;
  const char* name;
  const char* description;
};

constexpr std::array kSampleProducts = {
    SampleProduct{"product_sample_iphone", "iPhone", "示例商品：手机产品线，可以继续维护颜色、容量、版本等 SKU。"},
    SampleProduct{"product_sample_ipad", "iPad", "示例商品：平板产品线，可以继续维护尺寸、颜色、存储容量等 SKU。"},
};

std::int64_t brand_count(SQLite::Database& db) { return db.execAndGet("SELECT COUNT(*) FROM brand_records").getInt64(); }

void insert_sample_rows(SQLite::Database& db) {
  const std::string now = now_iso();
  SQLite::Statement brand(db,
                          "INSERT INTO brand_records (id, name, description, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)");
  brand.bind(1, kSampleBrandId);
  brand.bind(2, "Apple");
  brand.bind(3, "示例品牌，用来展示品牌资产如何绑定多个商品。");
  brand.bind(4, now);
  brand.bind(5, now);
  brand.exec();
  for (const SampleImage& image : kSampleImages) {
    SQLite::Statement insert(db,
                             "INSERT INTO asset_refs (id, owner_type, owner_id, path, role, created_at) "
                             "VALUES (?1, ?2, ?3, ?4, 'image', ?5)");
    insert.bind(1, image.id);
    insert.bind(2, image.owner_type);
    insert.bind(3, image.owner_id);
    insert.bind(4, image.url);
    insert.bind(5, now);
    insert.exec();
  }
  for (const SampleProduct& product : kSampleProducts) {
    SQLite::Statement insert(db,
                             "INSERT INTO product_records (id, brand_id, name, description, created_at, updated_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.bind(1, product.id);
    insert.bind(2, kSampleBrandId);
    insert.bind(3, product.name);
    insert.bind(4, product.description);
    insert.bind(5, now);
    insert.bind(6, now);
    insert.exec();
  }
}

// Seeds the sample brand when the database holds none; true when it did. Two first
// calls at once would both count zero, so the count is taken again under the write
// lock of BEGIN IMMEDIATE and only one of them seeds. A failing insert keeps the rows
// written before it (committed), so a later preparation finds the brand row and does
// not try to complete a broken seed.
Result<bool> seed_when_empty(SQLite::Database& db) {
  if (brand_count(db) > 0) return false;
  db.exec("BEGIN IMMEDIATE");
  try {
    if (brand_count(db) > 0) {
      db.exec("COMMIT");
      return false;
    }
    insert_sample_rows(db);
  } catch (const std::exception& failure) {
    std::string text = database_failure_text(failure, &db);
    try {
      db.exec("COMMIT");
    } catch (const std::exception&) {
      try {
        db.exec("ROLLBACK");
      } catch (const std::exception&) {
      }
    }
    return fail(std::move(text));
  }
  db.exec("COMMIT");
  return true;
}

}  // namespace

Result<std::unique_ptr<SQLite::Database>> prepare_workspace(AppState& state, IndexRefresh refresh) {
  auto root = brand_workspace_root(state);
  if (!root) return fail(root.error());
  const fs::path file = *root / kDatabaseFileName;
  if (file.has_parent_path()) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) return fail(os_error(error));
  }
  std::unique_ptr<SQLite::Database> db;
  bool seeded = false;
  try {
    // Connections of this process open, prepare and seed one at a time, so parallel
    // first calls never meet in SQLite's locks where it refuses rather than waits (a
    // change of journal mode, a read that turns into a write).
    static KeyedMutexes opening;
    const auto opening_lock = opening.lock(file.string());
    db = std::make_unique<SQLite::Database>(
        file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
    db->setBusyTimeout(5000);
    db->exec(kConnectionPragmas);
    // The tables are brought forward once per file in this process; later connections
    // only compare the file's schema cookie.
    auto schema = persistence::ensure_database_prepared(*db, file.string(), [](SQLite::Database& opened) -> Result<void> {
      opened.exec(kSchema);
      add_variant_text_column(opened);
      return {};
    });
    if (!schema) return fail(schema.error());
    auto seed = seed_when_empty(*db);
    if (!seed) return fail(seed.error());
    seeded = *seed;
  } catch (const std::exception& failure) {
    return fail(database_failure_text(failure, db.get()));
  }
  const bool rewrite =
      refresh == IndexRefresh::always || seeded || !fs::exists(*root / kAiIndexFolder / kIndexFileName);
  if (rewrite) {
    if (auto rebuilt = rebuild_ai_index_with_connection(*db, state); !rebuilt) return fail(rebuilt.error());
  }
  return db;
}

}  // namespace vantor::brand_workspace
