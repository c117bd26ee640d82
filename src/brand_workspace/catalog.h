#pragma once

// The brand workspace's reads and changes: every brand with its products, one brand, and
// the upserts of brands, products (with their SKUs), SKUs and product detail pages. Each
// call opens its own connection through prepare_workspace, and each change rewrites the
// AI index files after it. Ids that could name a place outside the brand workspace
// folder are refused; failures are error texts.

#include <string>
#include <vector>

#include "base/result.h"
#include "brand_workspace/inputs.h"
#include "brand_workspace/records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::brand_workspace {

// Every brand with its assets and products, in the order select_brands gives.
Result<std::vector<BrandWorkspaceBrandBundle>> list_brand_bundles(AppState& state);

// The brand with the id, its assets and products; kNoRows when there is none.
Result<BrandWorkspaceBrandBundle> read_brand_bundle(AppState& state, const std::string& id);

// Saves the brand (a new "brand-<ms>" id when it has none); "品牌名称不能为空" for a blank
// name. Its images replace the brand's image references when given.
Result<BrandWorkspaceBrand> upsert_brand(AppState& state, BrandMutationInput input);

// Saves the product of an existing brand ("品牌不存在" otherwise), its images when given
// and, when given, its SKUs in order, removing the product's SKUs the list leaves out.
Result<BrandWorkspaceProductBundle> upsert_product(AppState& state, ProductMutationInput input);

// Saves one SKU of the product its input names ("缺少商品 id" without one).
Result<BrandWorkspaceSku> upsert_sku(AppState& state, SkuMutationInput input);

// Saves a product's detail page for a platform, market and locale: the page with the
// given id when it exists (it may move to another product, platform, market or locale),
// else the product's page for the same platform, market and locale, else a new one.
// Answers the product's bundle.
Result<BrandWorkspaceProductBundle> upsert_detail_page(AppState& state, ProductDetailPageMutationInput input);

// Rewrites the AI index files from the database.
Result<void> rebuild_ai_index(AppState& state);

}  // namespace vantor::brand_workspace
