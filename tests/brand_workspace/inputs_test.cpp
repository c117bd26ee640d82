#include "brand_workspace/inputs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::brand_workspace {
namespace {

TEST(BrandWorkspaceInputs, ReadingRules) {
  auto brand = read_brand_input(Json{{"name", " A "}, {"createdAt", 5}});
  ASSERT_TRUE(brand) << brand.error();
  EXPECT_EQ(brand->name, " A ");  // read as given, not trimmed
  EXPECT_FALSE(brand->id);
  EXPECT_FALSE(brand->images);

  auto with_lists = read_product_input(Json{{"brandId", "b"}, {"name", "p"}, {"images", Json::array()}, {"skus", nullptr}});
  ASSERT_TRUE(with_lists) << with_lists.error();
  EXPECT_TRUE(with_lists->images && with_lists->images->empty());
  EXPECT_FALSE(with_lists->skus);

  auto sku = read_sku_input(Json{{"name", "s"}});
  ASSERT_TRUE(sku);
  EXPECT_FALSE(sku->product_id);
  auto asset = read_asset_input(Json::object());
  ASSERT_TRUE(asset);
  EXPECT_FALSE(asset->id || asset->path || asset->data_url || asset->name || asset->role);

  auto page = read_detail_page_input(Json{{"productId", "p"}, {"platform", "t"}});
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->market);

  auto array_form = read_brand_input(Json::array({"id", "n", nullptr, Json::array({Json::object()})}));
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(*array_form->id, "id");
  EXPECT_EQ(array_form->images->size(), 1u);
}

TEST(BrandWorkspaceInputs, ReadingFailures) {
  auto brand_error = [](const Json& payload) {
    auto read = read_brand_input(payload);
    return read ? std::string("read") : read.error();
  };
  EXPECT_NE(brand_error(Json::object()).find("`name`"), std::string::npos);
  EXPECT_NE(brand_error(Json{{"name", nullptr}}).find("`name`"), std::string::npos);
  EXPECT_NE(brand_error(Json{{"name", 5}}).find("invalid type"), std::string::npos);
  EXPECT_NE(brand_error(Json{{"name", "a"}, {"images", Json::array({"x"})}}).find("invalid type"), std::string::npos);
  EXPECT_NE(brand_error(Json::array({"id", "n", nullptr})), "read");
  EXPECT_NE(brand_error(Json::array({"id", "n", nullptr, nullptr, nullptr})), "read");
  EXPECT_NE(brand_error(Json("text")), "read");
  EXPECT_NE(brand_error(Json()), "read");

  auto product = read_product_input(Json{{"name", "p"}});
  ASSERT_FALSE(product);
  EXPECT_NE(product.error().find("`brandId`"), std::string::npos);
  auto nested = read_product_input(Json{{"brandId", "b"}, {"name", "p"}, {"skus", Json::array({Json{{"name", nullptr}}})}});
  ASSERT_FALSE(nested);
  EXPECT_NE(nested.error().find("`name`"), std::string::npos);
  auto page = read_detail_page_input(Json{{"productId", "p"}});
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().find("`platform`"), std::string::npos);
}

}  // namespace
}  // namespace vantor::brand_workspace
