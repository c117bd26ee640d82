/*
 * Checks how JSON payloads become typed inputs for brands, products, SKUs, assets and detail
 * pages. Each reader returns either the filled record or an error whose exact words are compared
 * here, so rewording a message breaks these tests. Optional fields may be missing or null, and
 * both read as absent.
 */
#include "brand_workspace/inputs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::brand_workspace {
namespace {

TEST(BrandWorkspaceInputs, ReadingRules) {
  auto brand = read_brand_input(Json{{"name", " A "}, {"description", nullptr}});
  ASSERT_TRUE(brand) << brand.error();
  EXPECT_EQ(brand->name, " A ");  // read as given, not trimmed
  EXPECT_FALSE(brand->id);
  EXPECT_FALSE(brand->images);

  auto with_lists = read_product_input(Json{{"brandId", "b"}, {"name", "p"}, {"images", Json::array()}, {"skus", nullptr}});
  ASSERT_TRUE(with_lists) << with_lists.error();
  // An empty list is kept as a present list with no elements, while null for skus reads as no list
  // at all; a caller can tell the two apart.
  EXPECT_TRUE(with_lists->images && with_lists->images->empty());
  EXPECT_FALSE(with_lists->skus);

  auto sku = read_sku_input(Json{{"name", "s"}});
  ASSERT_TRUE(sku);
  EXPECT_FALSE(sku->product_id);
  auto asset = read_asset_input(Json::object());
  ASSERT_TRUE(asset);
  // No field of an asset is required, so even an empty object is accepted.
  EXPECT_FALSE(asset->id || asset->path || asset->data_url || asset->name || asset->role);

  auto page = read_detail_page_input(Json{{"productId", "p"}, {"platform", "t"}});
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->market);
}

// A request is refused naming the field it cannot take: missing, of the wrong kind
// (null for a required text included), or not a field of the record at all.
TEST(BrandWorkspaceInputs, ReadingFailures) {
  auto brand_error = [](const Json& payload) {
    auto read = read_brand_input(payload);
    // The word "read" stands for success, so accepted and refused payloads can share one table.
    return read ? std::string("read") : read.error().message();
  };
  struct Case {
    Json payload;
    std::string error;
  };
  // An array is also accepted, its elements taken as the fields in order, which is why the sixth
  // payload reads without any field names. A missing name and a null name give different messages.
  const Case brands[] = {
      {Json::object(), "missing field `name`"},
      {Json(), "invalid type: null, expected struct BrandMutationInput"},
      {Json{{"name", nullptr}}, "invalid type: null, expected a string"},
      {Json{{"name", 5}}, "invalid type: integer `5`, expected a string"},
      {Json{{"name", "a"}, {"images", Json::array({"x"})}}, "invalid type: string \"x\", expected struct AssetMutationInput"},
      {Json::array({"id", "n", nullptr, Json::array()}), "read"},
      {Json("text"), "invalid type: string \"text\", expected struct BrandMutationInput"},
  };
  for (const Case& c : brands) EXPECT_EQ(brand_error(c.payload), c.error) << c.payload.dump();

  auto product = read_product_input(Json{{"name", "p"}});
  ASSERT_FALSE(product);
  // The message uses the JSON key brandId, the spelling the sender of the payload knows.
  EXPECT_EQ(product.error().message(), "missing field `brandId`");
  // The failure inside the skus list fails the whole product, and its message does not say which
  // element was at fault.
  auto nested = read_product_input(Json{{"brandId", "b"}, {"name", "p"}, {"skus", Json::array({Json{{"name", nullptr}}})}});
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message(), "invalid type: null, expected a string");
  auto page = read_detail_page_input(Json{{"productId", "p"}});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "missing field `platform`");
}

}  // namespace
}  // namespace vantor::brand_workspace
