#include "brand_workspace/database.h"

#include <regex>
#include <thread>
#include <vector>

#include "brand_fixture.h"

namespace vantor::brand_workspace {
namespace {

using test_support::BrandWorld;
using test_support::read_text_file;

std::string generation_time_of(const std::string& text) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(text, match, std::regex("生成时间：([0-9]{13})\n")));
  return match.size() > 1 ? match[1].str() : std::string();
}

TEST(BrandWorkspaceDatabase, FirstListSeedsTheSampleBrandAndWritesTheIndex) {
  BrandWorld world;
  Json answer = world.ok("brand-workspace:list");
  ASSERT_EQ(answer["brands"].size(), 1u);
  const Json& apple = answer["brands"][0];
  EXPECT_EQ(apple["brand"]["id"], "brand_sample_apple");
  EXPECT_EQ(apple["brand"]["name"], "Apple");
  EXPECT_EQ(apple["brand"]["createdAt"], apple["brand"]["updatedAt"]);
  ASSERT_EQ(apple["assets"].size(), 1u);
  EXPECT_EQ(apple["assets"][0]["id"], "asset_sample_apple_logo");
  ASSERT_EQ(apple["products"].size(), 2u);
  // Equal update times: by name, bytes compared, so "iPad" before "iPhone".
  EXPECT_EQ(apple["products"][0]["product"]["id"], "product_sample_ipad");
  EXPECT_EQ(apple["products"][1]["product"]["id"], "product_sample_iphone");
  for (const Json& product : apple["products"]) {
    EXPECT_EQ(product["product"]["brandId"], "brand_sample_apple");
    EXPECT_EQ(product["skus"], Json::array());
    EXPECT_EQ(product["skuAssets"], Json::object());
    EXPECT_EQ(product["assets"].size(), 1u);
  }
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM asset_refs WHERE role = 'image'"), 3);
  EXPECT_EQ(world.count("SELECT COUNT(DISTINCT created_at) FROM asset_refs"), 1);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 4);

  const std::string index = read_text_file(world.root() / "ai-index" / "brands.index.md");
  const std::string time = generation_time_of(index);
  EXPECT_EQ(index,
            "# 品牌资产索引\n\n"
            "<!-- generated: true; readOnly: true; canonicalSource: brand-workspace.sqlite -->\n\n"
            "生成时间：" + time + "\n\n"
            "- [Apple](brand_brand_sample_apple.md)：2 个商品\n");
  const std::string brand = read_text_file(world.root() / "ai-index" / "brand_brand_sample_apple.md");
  EXPECT_TRUE(brand.starts_with("# 品牌：Apple\n\n<!-- generated: true;")) << brand;
  EXPECT_NE(brand.find("## 商品：iPad\n\n### 商品描述\n\n示例商品：平板产品线"), std::string::npos) << brand;
  EXPECT_NE(brand.find("### SKU\n\n- 未创建 SKU\n\n### 商品详情图\n\n- 未创建详情图版本\n\n"), std::string::npos);

  // A second call finds the brand and seeds nothing more.
  world.ok("brand-workspace:list");
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM brand_records"), 1);
}

// Parallel first calls all count no brand; only one of them may seed, and none fails.
TEST(BrandWorkspaceDatabase, TenParallelFirstCallsAllSucceed) {
  for (bool schema_ready : {false, true}) {
    BrandWorld world;
    if (schema_ready) {
      // Tables in place and empty, so the calls meet at the count at once.
      ASSERT_TRUE(prepare_workspace(world.state));
      SQLite::Database db(world.database().string(), SQLite::OPEN_READWRITE);
      db.exec("DELETE FROM asset_refs; DELETE FROM product_records; DELETE FROM brand_records;");
    }
    std::vector<std::thread> callers;
    std::vector<commands::ChannelOutcome> outcomes(10, commands::ChannelOutcome::not_mine());
    for (int i = 0; i < 10; ++i) {
      callers.emplace_back([&, i] {
        outcomes[i] = commands::brand_workspace_channel::handle_brand_workspace_channel(
            world.state, i % 2 ? "brand-workspace:list" : "brand-workspace:rebuild-ai-index", Json());
      });
    }
    for (std::thread& caller : callers) caller.join();
    for (const commands::ChannelOutcome& outcome : outcomes) {
      EXPECT_TRUE(outcome.is_value()) << (outcome.is_error() ? outcome.error_text() : "not mine");
    }
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM brand_records"), 1);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM product_records"), 2);
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM asset_refs"), 3);
  }
}

TEST(BrandWorkspaceDatabase, OlderDatabasesGainTheVariantColumnAndEmptiedBrandsAreSeededAgain) {
  BrandWorld world;
  std::filesystem::create_directories(world.root());
  {
    SQLite::Database db(world.database().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE brand_records (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT,"
            " created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
            "CREATE TABLE product_records (id TEXT PRIMARY KEY, brand_id TEXT NOT NULL, name TEXT NOT NULL,"
            " description TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
            "CREATE TABLE product_skus (id TEXT PRIMARY KEY, product_id TEXT NOT NULL, name TEXT NOT NULL,"
            " created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
            "INSERT INTO brand_records VALUES ('b1', 'Mine', NULL, '1', '1');"
            "INSERT INTO product_records VALUES ('p1', 'b1', 'Cup', NULL, '1', '1');"
            "INSERT INTO product_skus VALUES ('s1', 'p1', 'Red', '1', '1');");
  }
  Json answer = world.ok("brand-workspace:get", Json{{"id", "  b1 "}});
  EXPECT_EQ(answer["brand"]["brand"]["description"], nullptr);
  EXPECT_EQ(answer["brand"]["products"][0]["skus"][0]["variantText"], "");
  // A database that holds a brand is not seeded.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM brand_records"), 1);

  // Brands emptied outside the program while the sample images remain: the seed writes
  // the brand row and then fails on the first image; the next call goes on unseeded.
  {
    SQLite::Database db(world.database().string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA foreign_keys = ON; DELETE FROM brand_records;"
            "INSERT INTO asset_refs VALUES ('asset_sample_apple_logo', 'brand', 'x', 'p', 'image', '1');");
  }
  EXPECT_NE(world.error("brand-workspace:list").find("UNIQUE"), std::string::npos);
  Json after = world.ok("brand-workspace:list");
  ASSERT_EQ(after["brands"].size(), 1u);
  EXPECT_EQ(after["brands"][0]["products"], Json::array());
}

}  // namespace
}  // namespace vantor::brand_workspace
