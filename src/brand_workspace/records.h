#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "brand_workspace/inputs.h"
#include "record_io/record_io.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

// The brand workspace as it leaves the database: records, the bundles built from them,
// the queries behind them and the one shared write, the SKU save.
namespace vantor::brand_workspace {

struct BrandWorkspaceBrand {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;
};
VANTOR_DECLARE_RECORD_IO(BrandWorkspaceBrand);

struct BrandWorkspaceProduct {
  std::string id;
  std::string brand_id;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;
};
VANTOR_DECLARE_RECORD_IO(BrandWorkspaceProduct);

struct BrandWorkspaceSku {
  std::string id;
  std::string product_id;
  std::string name;
  std::string variant_text;
  std::string created_at;
  std::string updated_at;
};
VANTOR_DECLARE_RECORD_IO(BrandWorkspaceSku);

struct BrandWorkspaceAssetRef {
  std::string id;
  std::string owner_type;
  std::string owner_id;
  std::string path;
  std::string role;
  std::string created_at;
};
VANTOR_DECLARE_RECORD_IO(BrandWorkspaceAssetRef);

struct BrandWorkspaceProductDetailPage {
  std::string id;
  std::string product_id;
  std::string platform;
  std::string market;
  std::string locale;
  std::optional<std::string> title;
  std::string created_at;
  std::string updated_at;
};
VANTOR_DECLARE_RECORD_IO(BrandWorkspaceProductDetailPage);

// One product with its SKUs, detail pages and the images of all three; the two maps are
// keyed by SKU id and page id and hold only owners that have images.
struct BrandWorkspaceProductBundle {
  BrandWorkspaceProduct product;
  std::vector<BrandWorkspaceSku> skus;
  std::vector<BrandWorkspaceAssetRef> assets;
  std::map<std::string, std::vector<BrandWorkspaceAssetRef>> sku_assets;
  std::vector<BrandWorkspaceProductDetailPage> detail_pages;
  std::map<std::string, std::vector<BrandWorkspaceAssetRef>> detail_page_assets;
};
VANTOR_DECLARE_RECORD_IO(BrandWorkspaceProductBundle);

struct BrandWorkspaceBrandBundle {
  BrandWorkspaceBrand brand;
  std::vector<BrandWorkspaceAssetRef> assets;
  std::vector<BrandWorkspaceProductBundle> products;
};
VANTOR_DECLARE_RECORD_IO(BrandWorkspaceBrandBundle);

// The text of a single-row lookup that found no row.
inline constexpr std::string_view kNoRows = "Query returned no rows";

// Row readers: the columns by position, in the order of the matching SELECTs.
Result<BrandWorkspaceBrand> row_to_brand(SQLite::Statement& row);
Result<BrandWorkspaceProduct> row_to_product(SQLite::Statement& row);
Result<BrandWorkspaceSku> row_to_sku(SQLite::Statement& row);
Result<BrandWorkspaceAssetRef> row_to_asset_ref(SQLite::Statement& row);
Result<BrandWorkspaceProductDetailPage> row_to_detail_page(SQLite::Statement& row);

// Every brand, most recently updated first, then by name (bytes).
Result<std::vector<BrandWorkspaceBrand>> select_brands(SQLite::Database& db);
// The brand with the id; kNoRows when there is none.
Result<BrandWorkspaceBrand> get_brand(SQLite::Database& db, const std::string& id);
// A product's SKUs, most recently updated first, then by name.
Result<std::vector<BrandWorkspaceSku>> select_skus_for_product(SQLite::Database& db, const std::string& product_id);
// A product's detail pages by platform, market, locale, then most recently updated.
Result<std::vector<BrandWorkspaceProductDetailPage>> select_detail_pages_for_product(SQLite::Database& db,
                                                                                     const std::string& product_id);
// The image references of the owners, newest first, then by id; no statement for none.
Result<std::vector<BrandWorkspaceAssetRef>> select_asset_refs(SQLite::Database& db, std::string_view owner_type,
                                                              const std::vector<std::string>& owner_ids);
// The brand with its images and every product bundle of the brand.
Result<BrandWorkspaceBrandBundle> brand_bundle(SQLite::Database& db, BrandWorkspaceBrand brand);
// The product's bundle; kNoRows when no product has the id.
Result<BrandWorkspaceProductBundle> get_product_bundle(SQLite::Database& db, const std::string& product_id);

// Saves one SKU as a SKU of `product_id` (the input's own product id is not used):
// trimmed name ("SKU 名称不能为空" when blank), the given id or a new "sku-<ms>", the
// stored creation time kept, the trimmed variant text or "". An image list, when given,
// becomes the SKU's images. Answers the stored SKU.
Result<BrandWorkspaceSku> upsert_sku_for_product(SQLite::Database& db, AppState& state, const std::string& product_id,
                                                 SkuMutationInput input);

// The text trimmed, absent when absent or blank.
std::optional<std::string> clean_string(const std::optional<std::string>& text);

}  // namespace vantor::brand_workspace
