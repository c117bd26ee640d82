/*
 * Checks the brand workspace channel from the caller's side: each test sends named calls with JSON
 * payloads to a fresh BrandWorld, then looks at the answer, the error text, the stored rows or the
 * generated files. The first tests cover which names are taken and which payloads are refused. The
 * rest follow the upsert calls through creating, updating, moving and replacing records, where
 * later calls reuse ids from earlier answers.
 */
#include "commands/brand_workspace/channel.h"

#include <regex>

#include "commands/brand_workspace/brand_fixture.h"

namespace vantor::commands::brand_workspace_channel {
namespace {

using brand_workspace::test_support::BrandWorld;
using brand_workspace::test_support::read_text_file;

TEST(BrandWorkspaceChannel, ForeignNamesAreNotTaken) {
  BrandWorld world;
  // Neither an unknown action under the right prefix nor a different letter case is taken. These
  // answers are "not mine" rather than errors.
  EXPECT_TRUE(world.call("brand-workspace:delete").is_not_mine());
  EXPECT_TRUE(world.call("brand-workspace:List").is_not_mine());
  EXPECT_TRUE(world.call("subjects:list").is_not_mine());
  EXPECT_EQ(world.ok("brand-workspace:rebuild-ai-index"), (Json{{"success", true}}));
}

TEST(BrandWorkspaceChannel, RefusalsBeforeAnyWrite) {
  BrandWorld world;
  struct Case {
    const char* channel;
    Json payload;
    const char* error;
  };
  // Several rows pin the order of checks. With the unknown brand "nope", a blank product name is
  // reported first, and only a usable name leads to 品牌不存在. For get, an id of the wrong type counts
  // as missing, while a numeric name in an upsert is a type error.
  const std::vector<Case> cases = {
      {"brand-workspace:get", Json::object(), "缺少品牌 id"},
      {"brand-workspace:get", Json{{"id", 5}}, "缺少品牌 id"},
      {"brand-workspace:get", Json{{"id", "  "}}, "缺少品牌 id"},
      {"brand-workspace:get", Json{{"id", "nope"}}, "Query returned no rows"},
      {"brand-workspace:brand:upsert", Json{{"name", "  "}}, "品牌名称不能为空"},
      {"brand-workspace:product:upsert", Json{{"brandId", "nope"}, {"name", " "}}, "商品名称不能为空"},
      {"brand-workspace:product:upsert", Json{{"brandId", "nope"}, {"name", "Cup"}}, "品牌不存在"},
      {"brand-workspace:sku:upsert", Json{{"name", "Red"}}, "缺少商品 id"},
      {"brand-workspace:sku:upsert", Json{{"name", "Red"}, {"productId", "  "}}, "缺少商品 id"},
      {"brand-workspace:product-detail-page:upsert", Json{{"productId", "nope"}, {"platform", "tmall"}}, "商品不存在"},
      {"brand-workspace:product-detail-page:upsert", Json{{"productId", "product_sample_ipad"}, {"platform", " "}},
       "缺少电商平台"},
      {"brand-workspace:brand:upsert", Json{{"name", 5}}, "invalid type: integer `5`, expected a string"},
      {"brand-workspace:product:upsert", Json{{"brandId", "brand_sample_apple"}, {"name", "Cup"}, {"skus", "Red"}},
       "invalid type: string \"Red\", expected a sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(world.error(c.channel, c.payload), c.error) << c.channel << c.payload.dump();
  // A new workspace already holds one sample brand with two products, so counts of one, two and
  // zero mean that no refused call added a row.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM brand_records"), 1);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM product_records"), 2);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM product_skus"), 0);
}

// Ids name folders and files, so ids that could lead out of the workspace are refused
// and nothing is written for them.
TEST(BrandWorkspaceChannel, IdsThatCouldLeaveTheWorkspaceAreRefused) {
  BrandWorld world;
  // Each payload carries an image to store, so an id check made too late would leave a media
  // folder behind; the test expects none at the end.
  const Json image = Json::array({Json{{"dataUrl", "data:image/png;base64,iVBORw0KGgo="}}});
  // The ids cover parent steps, both kinds of slash, a bare "..", a zero byte and a tab. The
  // explicit length of 3 keeps the zero byte from ending the string after "a".
  for (const std::string& bad : std::vector<std::string>{"../../x", "a/b", "a\\b", "..", std::string("a\0b", 3), "tab\there"}) {
    EXPECT_NE(world.error("brand-workspace:brand:upsert", Json{{"id", bad}, {"name", "X"}, {"images", image}})
                  .find("id 不能包含"),
              std::string::npos);
    EXPECT_NE(world.error("brand-workspace:product:upsert",
                          Json{{"id", bad}, {"brandId", "brand_sample_apple"}, {"name", "X"}, {"images", image}})
                  .find("id 不能包含"),
              std::string::npos);
    EXPECT_NE(world.error("brand-workspace:sku:upsert",
                          Json{{"id", bad}, {"productId", "product_sample_ipad"}, {"name", "X"}, {"images", image}})
                  .find("id 不能包含"),
              std::string::npos);
    EXPECT_NE(world.error("brand-workspace:product-detail-page:upsert",
                          Json{{"id", bad}, {"productId", "product_sample_ipad"}, {"platform", "t"}, {"images", image}})
                  .find("id 不能包含"),
              std::string::npos);
  }
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM brand_records"), 1);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM product_records"), 2);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM product_skus"), 0);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM product_detail_pages"), 0);
  // The folder itself must be missing, which also rules out files stored under a cleaned-up form
  // of a bad id.
  EXPECT_FALSE(std::filesystem::exists(world.root() / "media"));
  EXPECT_FALSE(std::filesystem::exists(world.workspace / "assets" / "x"));
  EXPECT_FALSE(std::filesystem::exists(world.workspace / "x"));
}

TEST(BrandWorkspaceChannel, BrandUpsertCreatesThenKeepsCreationTime) {
  BrandWorld world;
  // The name is trimmed to "Acme", and a description of blanks is stored as null.
  Json created = world.ok("brand-workspace:brand:upsert", Json{{"name", " Acme "}, {"description", "   "}});
  const Json& brand = created["brand"];
  // Without an id in the payload one is made from the record type and a 13-digit time in
  // milliseconds.
  EXPECT_TRUE(std::regex_match(brand["id"].get<std::string>(), std::regex("brand-[0-9]{13}")));
  EXPECT_EQ(brand["name"], "Acme");
  EXPECT_EQ(brand["description"], nullptr);
  EXPECT_EQ(brand["createdAt"], brand["updatedAt"]);
  EXPECT_EQ(created.dump().find("{\"brand\":{\"createdAt\""), 0u);  // keys sorted

  // Times have millisecond resolution, so without the pause both upserts could get the same
  // updatedAt and the check for a change would fail by chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  Json renamed = world.ok("brand-workspace:brand:upsert", Json{{"id", brand["id"]}, {"name", "Acme 2"}});
  EXPECT_EQ(renamed["brand"]["createdAt"], brand["createdAt"]);
  EXPECT_NE(renamed["brand"]["updatedAt"], brand["updatedAt"]);
  EXPECT_EQ(renamed["brand"]["name"], "Acme 2");

  // The index follows every change: newest brand first.
  const std::string index = read_text_file(world.root() / "ai-index" / "brands.index.md");
  EXPECT_NE(index.find("- [Acme 2](brand_" + brand["id"].get<std::string>() + ".md)：0 个商品\n- [Apple]"),
            std::string::npos)
      << index;
  // Blanks around an id are part of the stored id.
  EXPECT_EQ(world.ok("brand-workspace:brand:upsert", Json{{"id", " b "}, {"name", "Pad"}})["brand"]["id"], " b ");
}

TEST(BrandWorkspaceChannel, ProductSkuListReplacesTheProductsSkus) {
  BrandWorld world;
  world.ok("brand-workspace:list");
  const Json three = Json::array({
      Json{{"id", "s1"}, {"name", "Red"}, {"images", Json::array({Json{{"path", "https://x/1.png"}}})}},
      Json{{"id", "s2"}, {"name", "Blue"}, {"variantText", " 256G "}},
      Json{{"id", "s3"}, {"name", "Green"}, {"images", Json::array({Json{{"path", "https://x/3.png"}}})}},
  });
  Json first = world.ok("brand-workspace:product:upsert",
                        Json{{"id", "p"}, {"brandId", " brand_sample_apple "}, {"name", "Cup"}, {"skus", three}});
  EXPECT_EQ(first["product"]["skus"].size(), 3u);
  // skuAssets has entries only for SKUs with images, here s1 and s3.
  EXPECT_EQ(first["product"]["skuAssets"].size(), 2u);
  // A reference to another record is trimmed, unlike a record's own id.
  EXPECT_EQ(first["product"]["product"]["brandId"], "brand_sample_apple");

  // Naming two of the three drops the third and its image references.
  Json second = world.ok("brand-workspace:product:upsert",
                         Json{{"id", "p"}, {"brandId", "brand_sample_apple"}, {"name", "Cup"},
                              {"skus", Json::array({Json{{"id", "s1"}, {"name", "Red"}}, Json{{"id", "s2"}, {"name", "Blue"}}})}});
  std::set<std::string> ids;
  // Collected into a set so that the check does not depend on the order of the SKUs.
  for (const Json& sku : second["product"]["skus"]) ids.insert(sku["id"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{"s1", "s2"}));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM asset_refs WHERE owner_type = 'sku' AND owner_id = 's3'"), 0);
  // s1 came without an image list, so its image stays.
  EXPECT_EQ(second["product"]["skuAssets"]["s1"].size(), 1u);

  // Without "skus" nothing changes; with [] every SKU goes.
  world.ok("brand-workspace:product:upsert", Json{{"id", "p"}, {"brandId", "brand_sample_apple"}, {"name", "Cup"}});
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM product_skus WHERE product_id = 'p'"), 2);
  Json emptied = world.ok("brand-workspace:product:upsert", Json{{"id", "p"}, {"brandId", "brand_sample_apple"},
                                                                 {"name", "Cup"}, {"skus", Json::array()}});
  EXPECT_EQ(emptied["product"]["skus"], Json::array());
  // This includes the image of s1, which had survived the previous calls: references go together
  // with their SKU.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM asset_refs WHERE owner_type = 'sku'"), 0);
}

// SKUs are saved one by one, and those not named in the list are removed only after all are saved.
// Here "new" is stored, the blank name stops the call, and the removal of "old" is never reached,
// leaving two rows. A call that rolled back, or one that removed first, would leave one.
TEST(BrandWorkspaceChannel, FailingSecondSkuKeepsTheFirstAndRemovesNothing) {
  BrandWorld world;
  world.ok("brand-workspace:product:upsert",
           Json{{"id", "p"}, {"brandId", "brand_sample_apple"}, {"name", "Cup"},
                {"skus", Json::array({Json{{"id", "old"}, {"name", "Old"}}})}});
  EXPECT_EQ(world.error("brand-workspace:product:upsert",
                        Json{{"id", "p"}, {"brandId", "brand_sample_apple"}, {"name", "Cup"},
                             {"skus", Json::array({Json{{"id", "new"}, {"name", "New"}}, Json{{"name", "  "}}})}}),
            "SKU 名称不能为空");
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM product_skus WHERE product_id = 'p'"), 2);
}

TEST(BrandWorkspaceChannel, SkuUpsertSavesUnderTheGivenProductAndMovesIt) {
  BrandWorld world;
  // The product id is trimmed as a reference. The name loses its outer blanks but keeps the one
  // inside.
  Json first = world.ok("brand-workspace:sku:upsert",
                        Json{{"productId", " product_sample_ipad "}, {"name", "  Wi Fi  "}});
  const Json& sku = first["sku"];
  EXPECT_TRUE(std::regex_match(sku["id"].get<std::string>(), std::regex("sku-[0-9]{13}")));
  EXPECT_EQ(sku["name"], "Wi Fi");
  // A missing variant text is stored as an empty string, whereas a blank brand description becomes
  // null.
  EXPECT_EQ(sku["variantText"], "");
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // The same id with another productId changes the existing SKU's owner, so its creation time is
  // kept while updatedAt moves on.
  Json moved = world.ok("brand-workspace:sku:upsert",
                        Json{{"id", sku["id"]}, {"productId", "product_sample_iphone"}, {"name", "Wi Fi"}});
  EXPECT_EQ(moved["sku"]["productId"], "product_sample_iphone");
  EXPECT_EQ(moved["sku"]["createdAt"], sku["createdAt"]);
  EXPECT_NE(moved["sku"]["updatedAt"], sku["updatedAt"]);
  // A product that does not exist fails on the foreign key.
  EXPECT_NE(world.error("brand-workspace:sku:upsert", Json{{"productId", "ghost"}, {"name", "X"}}).find("FOREIGN KEY"),
            std::string::npos);
}

TEST(BrandWorkspaceChannel, DetailPagesAreOnePerProductPlatformMarketAndLocale) {
  BrandWorld world;
  const Json page = {{"productId", "product_sample_ipad"}, {"platform", " tmall "}, {"title", "First"}};
  Json first = world.ok("brand-workspace:product-detail-page:upsert", page);
  // The answer is the whole product with its list of pages, so its size shows whether an upsert
  // added a page or updated one.
  ASSERT_EQ(first["product"]["detailPages"].size(), 1u);
  const Json stored = first["product"]["detailPages"][0];
  EXPECT_TRUE(std::regex_match(stored["id"].get<std::string>(), std::regex("detail_page-[0-9]{13}")));
  // Missing parts of the key are stored as empty strings. Nulls would not do, because SQL does not
  // treat two nulls as equal and the same page could be stored twice.
  EXPECT_EQ(stored["market"], "");
  EXPECT_EQ(stored["locale"], "");

  Json again = page;
  again["title"] = "Second";
  // Blanks trim to the empty string, so this payload, which has no id, has the same key as the
  // first: product_sample_ipad, tmall, "" and "". The stored page is therefore updated and keeps
  // its id and creation time.
  again["market"] = "  ";
  Json second = world.ok("brand-workspace:product-detail-page:upsert", again);
  ASSERT_EQ(second["product"]["detailPages"].size(), 1u);
  EXPECT_EQ(second["product"]["detailPages"][0]["id"], stored["id"]);
  EXPECT_EQ(second["product"]["detailPages"][0]["createdAt"], stored["createdAt"]);
  EXPECT_EQ(second["product"]["detailPages"][0]["title"], "Second");

  // The page's own id moves it to another platform.
  Json moved = world.ok("brand-workspace:product-detail-page:upsert",
                        Json{{"id", stored["id"]}, {"productId", "product_sample_ipad"}, {"platform", "jd"},
                             {"locale", "zh-CN"}, {"images", Json::array({Json{{"path", "/tmp/a.png"}}})}});
  // With an id given, the page is found by it although platform and locale differ, so there is
  // still one page and not a second for jd.
  ASSERT_EQ(moved["product"]["detailPages"].size(), 1u);
  EXPECT_EQ(moved["product"]["detailPages"][0]["platform"], "jd");
  // Page images are grouped under the page's id, which the move left unchanged.
  EXPECT_EQ(moved["product"]["detailPageAssets"][stored["id"].get<std::string>()].size(), 1u);
  // The prefix "brand_" is put before the full id, which itself starts with "brand_", hence the
  // doubled word.
  const std::string brand_file = read_text_file(world.root() / "ai-index" / "brand_brand_sample_apple.md");
  // With no market the version is the locale alone, without the " / " that joins the two when both
  // are set.
  EXPECT_NE(brand_file.find("- platformId: jd; version: zh-CN\n  - image: /tmp/a.png\n"), std::string::npos)
      << brand_file;
}

}  // namespace
}  // namespace vantor::commands::brand_workspace_channel
