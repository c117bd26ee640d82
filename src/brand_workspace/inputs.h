#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"

// The records the changing brand-workspace channels read their payloads into. They are
// plain data: the channel and the SKU and image saves decide what blank texts mean.
namespace vantor::brand_workspace {

// One image of an image list: a stored reference ("path") or the image itself as a
// Base64 data URL ("dataUrl"), with an optional wanted row id, file name and role.
struct AssetMutationInput {
  std::optional<std::string> id;
  std::optional<std::string> path;
  std::optional<std::string> data_url;
  std::optional<std::string> name;
  std::optional<std::string> role;
};
VANTOR_DECLARE_RECORD_IO(AssetMutationInput);

struct BrandMutationInput {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::vector<AssetMutationInput>> images;
};
VANTOR_DECLARE_RECORD_IO(BrandMutationInput);

struct SkuMutationInput {
  std::optional<std::string> id;
  std::optional<std::string> product_id;
  std::string name;
  std::optional<std::string> variant_text;
  std::optional<std::vector<AssetMutationInput>> images;
};
VANTOR_DECLARE_RECORD_IO(SkuMutationInput);

struct ProductMutationInput {
  std::optional<std::string> id;
  std::string brand_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::vector<AssetMutationInput>> images;
  std::optional<std::vector<SkuMutationInput>> skus;
};
VANTOR_DECLARE_RECORD_IO(ProductMutationInput);

struct ProductDetailPageMutationInput {
  std::optional<std::string> id;
  std::string product_id;
  std::string platform;
  std::optional<std::string> market;
  std::optional<std::string> locale;
  std::optional<std::string> title;
  std::optional<std::vector<AssetMutationInput>> images;
};
VANTOR_DECLARE_RECORD_IO(ProductDetailPageMutationInput);

// Reads a channel payload once as the record: an object of camelCase keys, null or
// absent optional keys absent. Texts are kept as given. A key the record does not take,
// a required key that is missing, or a value of the wrong kind (a null required text
// included) is refused naming the field ("images[0].path").
Result<BrandMutationInput> read_brand_input(const Json& payload);
Result<ProductMutationInput> read_product_input(const Json& payload);
Result<SkuMutationInput> read_sku_input(const Json& payload);
Result<ProductDetailPageMutationInput> read_detail_page_input(const Json& payload);
Result<AssetMutationInput> read_asset_input(const Json& payload);

}  // namespace vantor::brand_workspace
