#include "brand_workspace/catalog.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "brand_workspace/ai_index.h"
#include "brand_workspace/asset_images.h"
#include "brand_workspace/database.h"
#include "brand_workspace/paths.h"
#include "brand_workspace/statement_guard.h"
#include "state/app_state.h"

namespace vantor::brand_workspace {

namespace {

// The stored created_at of the row with the id in `table`, or `now` for a new row.
std::string created_at_or(SQLite::Database& db, const char* table, const std::string& id, const std::string& now) {
  SQLite::Statement lookup(db, fmt::format("SELECT created_at FROM {} WHERE id = ?1", table));
  lookup.bind(1, id);
  if (!lookup.executeStep()) return now;
  return lookup.getColumn(0).getString();
}

bool row_exists(SQLite::Database& db, const char* table, const std::string& id) {
  SQLite::Statement lookup(db, fmt::format("SELECT id FROM {} WHERE id = ?1", table));
  lookup.bind(1, id);
  return lookup.executeStep();
}

void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

// Saves the listed SKUs in order and removes the product's SKUs the list leaves out,
// with the image references of every SKU that no longer exists.
Result<void> replace_skus(SQLite::Database& db, AppState& state, const std::string& product_id,
                          std::vector<SkuMutationInput> skus) {
  std::vector<std::string> kept;
  for (SkuMutationInput& sku : skus) {
    auto saved = upsert_sku_for_product(db, state, product_id, std::move(sku));
    if (!saved) return fail(saved.error());
    kept.push_back(saved->id);
  }
  auto removed = guarded(db, [&]() -> Result<Json> {
    std::vector<std::string_view> marks(kept.size(), "?");
    SQLite::Statement remove(db, kept.empty() ? std::string("DELETE FROM product_skus WHERE product_id = ?1")
                                              : fmt::format("DELETE FROM product_skus WHERE product_id = ?1 AND id "
                                                            "NOT IN ({})",
                                                            fmt::join(marks, ",")));
    remove.bind(1, product_id);
    for (std::size_t i = 0; i < kept.size(); ++i) remove.bind(static_cast<int>(i) + 2, kept[i]);
    remove.exec();
    db.exec("DELETE FROM asset_refs WHERE owner_type = 'sku' AND owner_id NOT IN (SELECT id FROM product_skus)");
    return Json();
  });
  if (!removed) return fail(removed.error());
  return {};
}

}  // namespace

Result<std::vector<BrandWorkspaceBrandBundle>> list_brand_bundles(AppState& state) {
  auto db = prepare_workspace(state, IndexRefresh::when_stale);
  if (!db) return fail(db.error());
  auto brands = select_brands(**db);
  if (!brands) return fail(brands.error());
  std::vector<BrandWorkspaceBrandBundle> bundles;
  bundles.reserve(brands->size());
  for (BrandWorkspaceBrand& brand : *brands) {
    auto bundle = brand_bundle(**db, std::move(brand));
    if (!bundle) return fail(bundle.error());
    bundles.push_back(std::move(*bundle));
  }
  return bundles;
}

Result<BrandWorkspaceBrandBundle> read_brand_bundle(AppState& state, const std::string& id) {
  auto db = prepare_workspace(state, IndexRefresh::when_stale);
  if (!db) return fail(db.error());
  auto brand = get_brand(**db, id);
  if (!brand) return fail(brand.error());
  return brand_bundle(**db, std::move(*brand));
}

Result<BrandWorkspaceBrand> upsert_brand(AppState& state, BrandMutationInput input) {
  auto db = prepare_workspace(state);
  if (!db) return fail(db.error());
  const std::string name(trim_text(input.name));
  if (name.empty()) return fail(std::string("品牌名称不能为空"));
  const std::string id = input.id ? *input.id : make_id("brand");
  if (auto safe = check_entity_id(id, "品牌"); !safe) return fail(safe.error());
  auto saved = guarded(**db, [&]() -> Result<Json> {
    const std::string now = now_iso();
    const std::string created_at = created_at_or(**db, "brand_records", id, now);
    SQLite::Statement upsert(**db,
                             "INSERT INTO brand_records (id, name, description, created_at, updated_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
                             "description = excluded.description, updated_at = excluded.updated_at");
    upsert.bind(1, id);
    upsert.bind(2, name);
    bind_optional(upsert, 3, clean_string(input.description));
    upsert.bind(4, created_at);
    upsert.bind(5, now);
    upsert.exec();
    return Json();
  });
  if (!saved) return fail(saved.error());
  if (input.images) {
    if (auto synced = sync_asset_images(**db, state, "brand", id, std::move(*input.images)); !synced) {
      return fail(synced.error());
    }
  }
  auto brand = get_brand(**db, id);
  if (!brand) return fail(brand.error());
  if (auto rebuilt = rebuild_ai_index_with_connection(**db, state); !rebuilt) return fail(rebuilt.error());
  return brand;
}

Result<BrandWorkspaceProductBundle> upsert_product(AppState& state, ProductMutationInput input) {
  auto db = prepare_workspace(state);
  if (!db) return fail(db.error());
  const std::string name(trim_text(input.name));
  if (name.empty()) return fail(std::string("商品名称不能为空"));
  const std::string brand_id(trim_text(input.brand_id));
  const std::string id = input.id ? *input.id : make_id("product");
  if (auto safe = check_entity_id(id, "商品"); !safe) return fail(safe.error());
  if (input.skus) {
    for (const SkuMutationInput& sku : *input.skus) {
      if (!sku.id) continue;
      if (auto safe = check_entity_id(*sku.id, "SKU"); !safe) return fail(safe.error());
    }
  }
  auto saved = guarded(**db, [&]() -> Result<Json> {
    if (!row_exists(**db, "brand_records", brand_id)) return fail(std::string("品牌不存在"));
    const std::string now = now_iso();
    const std::string created_at = created_at_or(**db, "product_records", id, now);
    SQLite::Statement upsert(**db,
                             "INSERT INTO product_records (id, brand_id, name, description, created_at, updated_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET "
                             "brand_id = excluded.brand_id, name = excluded.name, "
                             "description = excluded.description, updated_at = excluded.updated_at");
    upsert.bind(1, id);
    upsert.bind(2, brand_id);
    upsert.bind(3, name);
    bind_optional(upsert, 4, clean_string(input.description));
    upsert.bind(5, created_at);
    upsert.bind(6, now);
    upsert.exec();
    return Json();
  });
  if (!saved) return fail(saved.error());
  if (input.images) {
    if (auto synced = sync_asset_images(**db, state, "product", id, std::move(*input.images)); !synced) {
      return fail(synced.error());
    }
  }
  if (input.skus) {
    if (auto replaced = replace_skus(**db, state, id, std::move(*input.skus)); !replaced) {
      return fail(replaced.error());
    }
  }
  auto bundle = get_product_bundle(**db, id);
  if (!bundle) return fail(bundle.error());
  if (auto rebuilt = rebuild_ai_index_with_connection(**db, state); !rebuilt) return fail(rebuilt.error());
  return bundle;
}

Result<BrandWorkspaceSku> upsert_sku(AppState& state, SkuMutationInput input) {
  auto db = prepare_workspace(state);
  if (!db) return fail(db.error());
  const std::optional<std::string> product_id = clean_string(input.product_id);
  if (!product_id) return fail(std::string("缺少商品 id"));
  auto sku = upsert_sku_for_product(**db, state, *product_id, std::move(input));
  if (!sku) return fail(sku.error());
  if (auto rebuilt = rebuild_ai_index_with_connection(**db, state); !rebuilt) return fail(rebuilt.error());
  return sku;
}

Result<BrandWorkspaceProductBundle> upsert_detail_page(AppState& state, ProductDetailPageMutationInput input) {
  auto db = prepare_workspace(state);
  if (!db) return fail(db.error());
  const std::string product_id(trim_text(input.product_id));
  if (product_id.empty()) return fail(std::string("缺少商品 id"));
  auto found = guarded(**db, [&]() -> Result<Json> {
    if (!row_exists(**db, "product_records", product_id)) return fail(std::string("商品不存在"));
    return Json();
  });
  if (!found) return fail(found.error());
  const std::string platform(trim_text(input.platform));
  if (platform.empty()) return fail(std::string("缺少电商平台"));
  const std::string market = input.market ? std::string(trim_text(*input.market)) : std::string();
  const std::string locale = input.locale ? std::string(trim_text(*input.locale)) : std::string();
  const std::optional<std::string> given_id = clean_string(input.id);
  if (given_id) {
    if (auto safe = check_entity_id(*given_id, "详情页"); !safe) return fail(safe.error());
  }
  const std::optional<std::string> title = clean_string(input.title);

  std::string page_id;
  auto saved = guarded(**db, [&]() -> Result<Json> {
    const std::string now = now_iso();
    if (given_id) {
      SQLite::Statement lookup(**db, "SELECT created_at FROM product_detail_pages WHERE id = ?1");
      lookup.bind(1, *given_id);
      if (lookup.executeStep()) {
        // An existing page may move to another product, platform, market or locale.
        SQLite::Statement update(**db,
                                 "UPDATE product_detail_pages SET product_id = ?2, platform = ?3, market = ?4, "
                                 "locale = ?5, title = ?6, updated_at = ?7 WHERE id = ?1");
        update.bind(1, *given_id);
        update.bind(2, product_id);
        update.bind(3, platform);
        update.bind(4, market);
        update.bind(5, locale);
        bind_optional(update, 6, title);
        update.bind(7, now);
        update.exec();
        page_id = *given_id;
        return Json();
      }
    }
    SQLite::Statement same(**db,
                           "SELECT id, created_at FROM product_detail_pages WHERE product_id = ?1 AND platform = ?2 "
                           "AND market = ?3 AND locale = ?4");
    same.bind(1, product_id);
    same.bind(2, platform);
    same.bind(3, market);
    same.bind(4, locale);
    std::optional<std::string> found_id;
    std::string created_at = now;
    if (same.executeStep()) {
      found_id = same.getColumn(0).getString();
      created_at = same.getColumn(1).getString();
    }
    page_id = given_id ? *given_id : found_id ? *found_id : make_id("detail_page");
    SQLite::Statement upsert(**db,
                             "INSERT INTO product_detail_pages (id, product_id, platform, market, locale, title, "
                             "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                             "ON CONFLICT(product_id, platform, market, locale) DO UPDATE SET "
                             "title = excluded.title, updated_at = excluded.updated_at");
    upsert.bind(1, page_id);
    upsert.bind(2, product_id);
    upsert.bind(3, platform);
    upsert.bind(4, market);
    upsert.bind(5, locale);
    bind_optional(upsert, 6, title);
    upsert.bind(7, created_at);
    upsert.bind(8, now);
    upsert.exec();
    return Json();
  });
  if (!saved) return fail(saved.error());
  if (input.images) {
    if (auto synced = sync_asset_images(**db, state, "product_detail_page", page_id, std::move(*input.images));
        !synced) {
      return fail(synced.error());
    }
  }
  auto bundle = get_product_bundle(**db, product_id);
  if (!bundle) return fail(bundle.error());
  if (auto rebuilt = rebuild_ai_index_with_connection(**db, state); !rebuilt) return fail(rebuilt.error());
  return bundle;
}

Result<void> rebuild_ai_index(AppState& state) {
  auto db = prepare_workspace(state, IndexRefresh::when_stale);
  if (!db) return fail(db.error());
  if (auto rebuilt = rebuild_ai_index_with_connection(**db, state); !rebuilt) return fail(rebuilt.error());
  return {};
}

}  // namespace vantor::brand_workspace
