#include "brand_workspace/inputs.h"

#include <initializer_list>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "record_io/codec.h"

namespace vantor {

namespace bw = brand_workspace;

template <>
struct record_io::Schema<bw::AssetMutationInput> {
  using R = bw::AssetMutationInput;
  static constexpr std::string_view name = "AssetMutationInput";
  static constexpr auto fields =
      std::make_tuple(optional("id", &R::id), optional("path", &R::path), optional("dataUrl", &R::data_url),
                      optional("name", &R::name), optional("role", &R::role));
};

template <>
struct record_io::Schema<bw::BrandMutationInput> {
  using R = bw::BrandMutationInput;
  static constexpr std::string_view name = "BrandMutationInput";
  static constexpr auto fields = std::make_tuple(optional("id", &R::id), required("name", &R::name),
                                                 optional("description", &R::description),
                                                 optional("images", &R::images));
};

template <>
struct record_io::Schema<bw::SkuMutationInput> {
  using R = bw::SkuMutationInput;
  static constexpr std::string_view name = "SkuMutationInput";
  static constexpr auto fields =
      std::make_tuple(optional("id", &R::id), optional("productId", &R::product_id), required("name", &R::name),
                      optional("variantText", &R::variant_text), optional("images", &R::images));
};

template <>
struct record_io::Schema<bw::ProductMutationInput> {
  using R = bw::ProductMutationInput;
  static constexpr std::string_view name = "ProductMutationInput";
  static constexpr auto fields =
      std::make_tuple(optional("id", &R::id), required("brandId", &R::brand_id), required("name", &R::name),
                      optional("description", &R::description), optional("images", &R::images),
                      optional("skus", &R::skus));
};

template <>
struct record_io::Schema<bw::ProductDetailPageMutationInput> {
  using R = bw::ProductDetailPageMutationInput;
  static constexpr std::string_view name = "ProductDetailPageMutationInput";
  static constexpr auto fields = std::make_tuple(
      optional("id", &R::id), required("productId", &R::product_id), required("platform", &R::platform),
      optional("market", &R::market), optional("locale", &R::locale), optional("title", &R::title),
      optional("images", &R::images));
};

namespace brand_workspace {

VANTOR_DEFINE_RECORD_IO(AssetMutationInput)
VANTOR_DEFINE_RECORD_IO(BrandMutationInput)
VANTOR_DEFINE_RECORD_IO(SkuMutationInput)
VANTOR_DEFINE_RECORD_IO(ProductMutationInput)
VANTOR_DEFINE_RECORD_IO(ProductDetailPageMutationInput)

namespace {

// A required key given as null counts as missing, so the error names the key rather
// than the null value.
std::optional<std::string> null_required_key(const Json& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto found = payload.find(std::string(key));
    if (found != payload.end() && found->is_null()) return fmt::format("missing field `{}`", key);
  }
  return std::nullopt;
}

// The same check for every SKU object of a product's "skus" list.
std::optional<std::string> null_sku_name(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto skus = payload.find("skus");
  if (skus == payload.end() || !skus->is_array()) return std::nullopt;
  for (const Json& sku : *skus) {
    if (auto error = null_required_key(sku, {"name"})) return error;
  }
  return std::nullopt;
}

template <class T>
Result<T> read_checked(const Json& payload, std::initializer_list<std::string_view> required_keys) {
  if (auto error = null_required_key(payload, required_keys)) return fail(std::move(*error));
  return record_io::from_value<T>(payload);
}

}  // namespace

Result<BrandMutationInput> read_brand_input(const Json& payload) {
  return read_checked<BrandMutationInput>(payload, {"name"});
}

Result<ProductMutationInput> read_product_input(const Json& payload) {
  if (auto error = null_required_key(payload, {"brandId", "name"})) return fail(std::move(*error));
  if (auto error = null_sku_name(payload)) return fail(std::move(*error));
  return record_io::from_value<ProductMutationInput>(payload);
}

Result<SkuMutationInput> read_sku_input(const Json& payload) { return read_checked<SkuMutationInput>(payload, {"name"}); }

Result<ProductDetailPageMutationInput> read_detail_page_input(const Json& payload) {
  return read_checked<ProductDetailPageMutationInput>(payload, {"productId", "platform"});
}

Result<AssetMutationInput> read_asset_input(const Json& payload) {
  return record_io::from_value<AssetMutationInput>(payload);
}

}  // namespace brand_workspace
}  // namespace vantor
