#include "brand_workspace/inputs.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "record_io/codec.h"

namespace vantor {

namespace bw = brand_workspace;

VANTOR_RECORD(bw::AssetMutationInput, "AssetMutationInput",
    optional("id", &R::id), optional("path", &R::path), optional("dataUrl", &R::data_url),
    optional("name", &R::name), optional("role", &R::role));

VANTOR_RECORD(bw::BrandMutationInput, "BrandMutationInput",
    optional("id", &R::id), required("name", &R::name), optional("description", &R::description),
    optional("images", &R::images));

VANTOR_RECORD(bw::SkuMutationInput, "SkuMutationInput",
    optional("id", &R::id), optional("productId", &R::product_id), required("name", &R::name),
    optional("variantText", &R::variant_text), optional("images", &R::images));

VANTOR_RECORD(bw::ProductMutationInput, "ProductMutationInput",
    optional("id", &R::id), required("brandId", &R::brand_id), required("name", &R::name),
    optional("description", &R::description), optional("images", &R::images), optional("skus", &R::skus));

VANTOR_RECORD(bw::ProductDetailPageMutationInput, "ProductDetailPageMutationInput",
    optional("id", &R::id), required("productId", &R::product_id), required("platform", &R::platform),
    optional("market", &R::market), optional("locale", &R::locale), optional("title", &R::title),
    optional("images", &R::images));

namespace brand_workspace {

VANTOR_DEFINE_RECORD_IO(AssetMutationInput)
VANTOR_DEFINE_RECORD_IO(BrandMutationInput)
VANTOR_DEFINE_RECORD_IO(SkuMutationInput)
VANTOR_DEFINE_RECORD_IO(ProductMutationInput)
VANTOR_DEFINE_RECORD_IO(ProductDetailPageMutationInput)

// Each input is read by its record reader, as the stored records are: unknown keys are
// skipped, and a payload that does not read is refused with the reader's own text.
Result<BrandMutationInput> read_brand_input(const Json& payload) {
  return record_io::from_value<BrandMutationInput>(payload);
}

Result<ProductMutationInput> read_product_input(const Json& payload) {
  return record_io::from_value<ProductMutationInput>(payload);
}

Result<SkuMutationInput> read_sku_input(const Json& payload) {
  return record_io::from_value<SkuMutationInput>(payload);
}

Result<ProductDetailPageMutationInput> read_detail_page_input(const Json& payload) {
  return record_io::from_value<ProductDetailPageMutationInput>(payload);
}

Result<AssetMutationInput> read_asset_input(const Json& payload) {
  return record_io::from_value<AssetMutationInput>(payload);
}

}  // namespace brand_workspace
}  // namespace vantor
