#include "brand_workspace/records.h"
#include "brand_workspace/statement_guard.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "brand_workspace/asset_images.h"
#include "brand_workspace/paths.h"
#include "knowledge_index/schema.h"
#include "record_io/codec.h"
#include "state/app_state.h"

namespace vantor {

namespace bw = brand_workspace;

VANTOR_RECORD(bw::BrandWorkspaceBrand, "BrandWorkspaceBrand",
    required("id", &R::id), required("name", &R::name), optional("description", &R::description),
    required("createdAt", &R::created_at), required("updatedAt", &R::updated_at));

VANTOR_RECORD(bw::BrandWorkspaceProduct, "BrandWorkspaceProduct",
    required("id", &R::id), required("brandId", &R::brand_id), required("name", &R::name),
    optional("description", &R::description), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at));

VANTOR_RECORD(bw::BrandWorkspaceSku, "BrandWorkspaceSku",
    required("id", &R::id), required("productId", &R::product_id), required("name", &R::name),
    required("variantText", &R::variant_text), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at));

VANTOR_RECORD(bw::BrandWorkspaceAssetRef, "BrandWorkspaceAssetRef",
    required("id", &R::id), required("ownerType", &R::owner_type), required("ownerId", &R::owner_id),
    required("path", &R::path), required("role", &R::role), required("createdAt", &R::created_at));

VANTOR_RECORD(bw::BrandWorkspaceProductDetailPage, "BrandWorkspaceProductDetailPage",
    required("id", &R::id), required("productId", &R::product_id), required("platform", &R::platform),
    required("market", &R::market), required("locale", &R::locale), optional("title", &R::title),
    required("createdAt", &R::created_at), required("updatedAt", &R::updated_at));

VANTOR_RECORD(bw::BrandWorkspaceProductBundle, "BrandWorkspaceProductBundle",
    required("product", &R::product), required("skus", &R::skus), required("assets", &R::assets),
    required("skuAssets", &R::sku_assets), required("detailPages", &R::detail_pages),
    required("detailPageAssets", &R::detail_page_assets));

VANTOR_RECORD(bw::BrandWorkspaceBrandBundle, "BrandWorkspaceBrandBundle",
    required("brand", &R::brand), required("assets", &R::assets), required("products", &R::products));

namespace brand_workspace {

VANTOR_DEFINE_RECORD_IO(BrandWorkspaceBrand)
VANTOR_DEFINE_RECORD_IO(BrandWorkspaceProduct)
VANTOR_DEFINE_RECORD_IO(BrandWorkspaceSku)
VANTOR_DEFINE_RECORD_IO(BrandWorkspaceAssetRef)
VANTOR_DEFINE_RECORD_IO(BrandWorkspaceProductDetailPage)
VANTOR_DEFINE_RECORD_IO(BrandWorkspaceProductBundle)
VANTOR_DEFINE_RECORD_IO(BrandWorkspaceBrandBundle)

namespace {

using knowledge_index::column_optional_text;
using knowledge_index::column_text;
using knowledge_index::first_error;

constexpr const char* kBrandColumns = "SELECT id, name, description, created_at, updated_at FROM brand_records";
constexpr const char* kProductColumns =
    "SELECT id, brand_id, name, description, created_at, updated_at FROM product_records";
constexpr const char* kSkuColumns =
    "SELECT id, product_id, name, variant_text, created_at, updated_at FROM product_skus";
constexpr const char* kDetailPageColumns =
    "SELECT id, product_id, platform, market, locale, title, created_at, updated_at FROM product_detail_pages";

// Every row of a prepared statement through the reader; the first unreadable row ends it.
template <class T>
Result<std::vector<T>> collect_rows(SQLite::Statement& query, Result<T> (*reader)(SQLite::Statement&)) {
  std::vector<T> rows;
  while (query.executeStep()) {
    auto row = reader(query);
    if (!row) return fail(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

// The first row of a prepared statement, or kNoRows.
template <class T>
Result<T> first_row(SQLite::Statement& query, Result<T> (*reader)(SQLite::Statement&)) {
  if (!query.executeStep()) return fail(std::string(kNoRows));
  return reader(query);
}

// The rows grouped by owner id, each list in query order.
std::map<std::string, std::vector<BrandWorkspaceAssetRef>> group_by_owner(std::vector<BrandWorkspaceAssetRef> refs) {
  std::map<std::string, std::vector<BrandWorkspaceAssetRef>> grouped;
  for (BrandWorkspaceAssetRef& ref : refs) {
    std::string owner = ref.owner_id;
    grouped[owner].push_back(std::move(ref));
  }
  return grouped;
}

Result<BrandWorkspaceProductBundle> product_bundle(SQLite::Database& db, BrandWorkspaceProduct product) {
  BrandWorkspaceProductBundle bundle;
  auto skus = select_skus_for_product(db, product.id);
  if (!skus) return fail(skus.error());
  auto images = select_asset_refs(db, "product", {product.id});
  if (!images) return fail(images.error());
  std::vector<std::string> sku_ids;
  for (const BrandWorkspaceSku& sku : *skus) sku_ids.push_back(sku.id);
  auto sku_images = select_asset_refs(db, "sku", sku_ids);
  if (!sku_images) return fail(sku_images.error());
  auto pages = select_detail_pages_for_product(db, product.id);
  if (!pages) return fail(pages.error());
  std::vector<std::string> page_ids;
  for (const BrandWorkspaceProductDetailPage& page : *pages) page_ids.push_back(page.id);
  auto page_images = select_asset_refs(db, "product_detail_page", page_ids);
  if (!page_images) return fail(page_images.error());
  bundle.product = std::move(product);
  bundle.skus = std::move(*skus);
  bundle.assets = std::move(*images);
  bundle.sku_assets = group_by_owner(std::move(*sku_images));
  bundle.detail_pages = std::move(*pages);
  bundle.detail_page_assets = group_by_owner(std::move(*page_images));
  return bundle;
}

}  // namespace

Result<BrandWorkspaceBrand> row_to_brand(SQLite::Statement& row) {
  auto id = column_text(row, 0);
  auto name = column_text(row, 1);
  auto description = column_optional_text(row, 2);
  auto created = column_text(row, 3);
  auto updated = column_text(row, 4);
  if (auto error = first_error(id, name, description, created, updated)) return fail(std::move(*error));
  return BrandWorkspaceBrand{*id, *name, *description, *created, *updated};
}

Result<BrandWorkspaceProduct> row_to_product(SQLite::Statement& row) {
  auto id = column_text(row, 0);
  auto brand_id = column_text(row, 1);
  auto name = column_text(row, 2);
  auto description = column_optional_text(row, 3);
  auto created = column_text(row, 4);
  auto updated = column_text(row, 5);
  if (auto error = first_error(id, brand_id, name, description, created, updated)) return fail(std::move(*error));
  return BrandWorkspaceProduct{*id, *brand_id, *name, *description, *created, *updated};
}

Result<BrandWorkspaceSku> row_to_sku(SQLite::Statement& row) {
  auto id = column_text(row, 0);
  auto product_id = column_text(row, 1);
  auto name = column_text(row, 2);
  auto variant = column_text(row, 3);
  auto created = column_text(row, 4);
  auto updated = column_text(row, 5);
  if (auto error = first_error(id, product_id, name, variant, created, updated)) return fail(std::move(*error));
  return BrandWorkspaceSku{*id, *product_id, *name, *variant, *created, *updated};
}

Result<BrandWorkspaceAssetRef> row_to_asset_ref(SQLite::Statement& row) {
  auto id = column_text(row, 0);
  auto owner_type = column_text(row, 1);
  auto owner_id = column_text(row, 2);
  auto path = column_text(row, 3);
  auto role = column_text(row, 4);
  auto created = column_text(row, 5);
  if (auto error = first_error(id, owner_type, owner_id, path, role, created)) return fail(std::move(*error));
  return BrandWorkspaceAssetRef{*id, *owner_type, *owner_id, *path, *role, *created};
}

Result<BrandWorkspaceProductDetailPage> row_to_detail_page(SQLite::Statement& row) {
  auto id = column_text(row, 0);
  auto product_id = column_text(row, 1);
  auto platform = column_text(row, 2);
  auto market = column_text(row, 3);
  auto locale = column_text(row, 4);
  auto title = column_optional_text(row, 5);
  auto created = column_text(row, 6);
  auto updated = column_text(row, 7);
  if (auto error = first_error(id, product_id, platform, market, locale, title, created, updated)) {
    return fail(std::move(*error));
  }
  return BrandWorkspaceProductDetailPage{*id, *product_id, *platform, *market, *locale, *title, *created, *updated};
}

Result<std::vector<BrandWorkspaceBrand>> select_brands(SQLite::Database& db) {
  return guarded(db, [&]() -> Result<std::vector<BrandWorkspaceBrand>> {
    SQLite::Statement query(db, fmt::format("{} ORDER BY updated_at DESC, name ASC", kBrandColumns));
    return collect_rows(query, &row_to_brand);
  });
}

Result<BrandWorkspaceBrand> get_brand(SQLite::Database& db, const std::string& id) {
  return guarded(db, [&]() -> Result<BrandWorkspaceBrand> {
    SQLite::Statement query(db, fmt::format("{} WHERE id = ?1", kBrandColumns));
    query.bind(1, id);
    return first_row(query, &row_to_brand);
  });
}

Result<std::vector<BrandWorkspaceSku>> select_skus_for_product(SQLite::Database& db, const std::string& product_id) {
  return guarded(db, [&]() -> Result<std::vector<BrandWorkspaceSku>> {
    SQLite::Statement query(db, fmt::format("{} WHERE product_id = ?1 ORDER BY updated_at DESC, name ASC", kSkuColumns));
    query.bind(1, product_id);
    return collect_rows(query, &row_to_sku);
  });
}

Result<std::vector<BrandWorkspaceProductDetailPage>> select_detail_pages_for_product(SQLite::Database& db,
                                                                                     const std::string& product_id) {
  return guarded(db, [&]() -> Result<std::vector<BrandWorkspaceProductDetailPage>> {
    SQLite::Statement query(
        db, fmt::format("{} WHERE product_id = ?1 ORDER BY platform ASC, market ASC, locale ASC, updated_at DESC",
                        kDetailPageColumns));
    query.bind(1, product_id);
    return collect_rows(query, &row_to_detail_page);
  });
}

Result<std::vector<BrandWorkspaceAssetRef>> select_asset_refs(SQLite::Database& db, std::string_view owner_type,
                                                              const std::vector<std::string>& owner_ids) {
  if (owner_ids.empty()) return std::vector<BrandWorkspaceAssetRef>{};
  return guarded(db, [&]() -> Result<std::vector<BrandWorkspaceAssetRef>> {
    std::string marks;
    for (std::size_t i = 0; i < owner_ids.size(); ++i) marks += i == 0 ? "?" : ",?";
    SQLite::Statement query(db, fmt::format("SELECT id, owner_type, owner_id, path, role, created_at FROM asset_refs "
                                            "WHERE owner_type = ?1 AND owner_id IN ({}) ORDER BY created_at DESC, id",
                                            marks));
    query.bind(1, std::string(owner_type));
    for (std::size_t i = 0; i < owner_ids.size(); ++i) query.bind(static_cast<int>(i) + 2, owner_ids[i]);
    return collect_rows(query, &row_to_asset_ref);
  });
}

Result<BrandWorkspaceBrandBundle> brand_bundle(SQLite::Database& db, BrandWorkspaceBrand brand) {
  auto products = guarded(db, [&]() -> Result<std::vector<BrandWorkspaceProduct>> {
    SQLite::Statement query(
        db, fmt::format("{} WHERE brand_id = ?1 ORDER BY updated_at DESC, name ASC", kProductColumns));
    query.bind(1, brand.id);
    return collect_rows(query, &row_to_product);
  });
  if (!products) return fail(products.error());
  auto images = select_asset_refs(db, "brand", {brand.id});
  if (!images) return fail(images.error());
  BrandWorkspaceBrandBundle bundle;
  bundle.brand = std::move(brand);
  bundle.assets = std::move(*images);
  bundle.products.reserve(products->size());
  for (BrandWorkspaceProduct& product : *products) {
    auto built = product_bundle(db, std::move(product));
    if (!built) return fail(built.error());
    bundle.products.push_back(std::move(*built));
  }
  return bundle;
}

Result<BrandWorkspaceProductBundle> get_product_bundle(SQLite::Database& db, const std::string& product_id) {
  auto product = guarded(db, [&]() -> Result<BrandWorkspaceProduct> {
    SQLite::Statement query(db, fmt::format("{} WHERE id = ?1", kProductColumns));
    query.bind(1, product_id);
    return first_row(query, &row_to_product);
  });
  if (!product) return fail(product.error());
  return product_bundle(db, std::move(*product));
}

std::optional<std::string> clean_string(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_text(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<BrandWorkspaceSku> upsert_sku_for_product(SQLite::Database& db, AppState& state, const std::string& product_id,
                                                 SkuMutationInput input) {
  const std::string name(trim_text(input.name));
  if (name.empty()) return fail(std::string("SKU 名称不能为空"));
  const std::string id = input.id ? *input.id : make_id("sku");
  if (auto safe = check_entity_id(id, "SKU"); !safe) return fail(safe.error());
  const std::string now = now_iso();
  auto saved = guarded(db, [&]() -> Result<void> {
    std::string created_at = now;
    SQLite::Statement lookup(db, "SELECT created_at FROM product_skus WHERE id = ?1");
    lookup.bind(1, id);
    if (lookup.executeStep()) {
      auto stored = column_text(lookup, 0);
      if (!stored) return fail(stored.error());
      created_at = *stored;
    }
    const std::string variant = input.variant_text ? std::string(trim_text(*input.variant_text)) : std::string();
    SQLite::Statement upsert(db,
                             "INSERT INTO product_skus (id, product_id, name, variant_text, created_at, updated_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET "
                             "product_id = excluded.product_id, name = excluded.name, "
                             "variant_text = excluded.variant_text, updated_at = excluded.updated_at");
    upsert.bind(1, id);
    upsert.bind(2, product_id);
    upsert.bind(3, name);
    upsert.bind(4, variant);
    upsert.bind(5, created_at);
    upsert.bind(6, now);
    upsert.exec();
    return {};
  });
  if (!saved) return fail(saved.error());
  if (input.images) {
    if (auto synced = sync_asset_images(db, state, "sku", id, std::move(*input.images)); !synced) {
      return fail(synced.error());
    }
  }
  return guarded(db, [&]() -> Result<BrandWorkspaceSku> {
    SQLite::Statement query(db, fmt::format("{} WHERE id = ?1", kSkuColumns));
    query.bind(1, id);
    return first_row(query, &row_to_sku);
  });
}

}  // namespace brand_workspace
}  // namespace vantor
