/*
 * Checks the Markdown files written to the ai-index folder by making channel calls and reading the
 * files back. The first test stores a brand, a product with SKUs and two detail pages, then
 * compares the sections of the brand's file. The second plants stray files and a hand-written
 * database row, rebuilds, and checks what goes, what stays and what the index lists.
 */
#include "brand_workspace/ai_index.h"

#include "brand_fixture.h"

namespace vantor::brand_workspace {
namespace {

using test_support::BrandWorld;
using test_support::read_text_file;

TEST(BrandAiIndex, BrandFileListsSkusPagesAndImages) {
  BrandWorld world;
  world.ok("brand-workspace:brand:upsert", Json{{"id", "b"}, {"name", "Bare"}});
  world.ok("brand-workspace:product:upsert",
           Json{{"id", "p"}, {"brandId", "b"}, {"name", "Cup"}, {"description", "  Tall cup  "},
                {"images", Json::array({Json{{"path", "https://x/p.png"}, {"role", "cover"}}})},
                {"skus", Json::array({Json{{"id", "s1"}, {"name", "Red"}, {"variantText", " 1L "},
                                           {"images", Json::array({Json{{"path", "/i/s1.png"}}})}},
                                      Json{{"id", "s2"}, {"name", "Blue"}, {"variantText", "  "}}})}});
  // tmall is stored before amazon, so the amazon-first order expected below cannot be insertion
  // order. With neither market nor locale a page shows 默认版本; with both they are joined as "CN /
  // zh".
  for (Json page : {Json{{"platform", "tmall"}, {"market", "CN"}, {"locale", "zh"}}, Json{{"platform", "amazon"}}}) {
    page["productId"] = "p";
    world.ok("brand-workspace:product-detail-page:upsert", page);
  }
  const std::string text = read_text_file(world.root() / "ai-index" / "brand_b.md");
  const std::size_t products = text.find("## 商品：Cup");
  ASSERT_NE(products, std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("# 品牌：Bare\n\n")) << text;
  // A brand without description or images still gets both sections, filled with placeholder text.
  EXPECT_NE(text.find("## 品牌描述\n\n未填写\n\n## 品牌图片\n\n- 未绑定\n\n## 商品：Cup"), std::string::npos) << text;
  // A variant text follows a full-width colon; pages come by platform.
  const std::string skus_and_pages = text.substr(text.find("### 商品描述"));
  EXPECT_NE(skus_and_pages.find("- Red：1L\n  - image: /i/s1.png\n"), std::string::npos) << text;
  // The variant text of s2 is only blanks, which trim to nothing, so its name ends the line
  // without a colon.
  EXPECT_NE(skus_and_pages.find("- Blue\n"), std::string::npos);
  EXPECT_NE(skus_and_pages.find("### 商品描述\n\nTall cup\n\n### 商品图片\n\n- cover: https://x/p.png\n\n### SKU\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(skus_and_pages.find("### 商品详情图\n\n- platformId: amazon; version: 默认版本\n"
                                "- platformId: tmall; version: CN / zh\n\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\n\n"));
}

TEST(BrandAiIndex, OldJsonFilesGoAndUnusableStoredIdsGetNoFile) {
  BrandWorld world;
  // This call creates the workspace. Without it the streams below would have no folder to write
  // to, and SQLite would find no database, since OPEN_READWRITE alone does not create one.
  world.ok("brand-workspace:list");
  const auto folder = world.root() / "ai-index";
  // The first two names are the old JSON forms and must go. The other two must stay: brand_gone.md
  // although no brand has that id, and notes.json because it matches neither old form.
  for (const char* name : {"brands.index.json", "brand_x.context.json", "brand_gone.md", "notes.json"}) {
    std::ofstream(folder / name) << "{}";
  }
  // A brand id written outside the program that cannot be a file name.
  {
    SQLite::Database db(world.database().string(), SQLite::OPEN_READWRITE);
    // The last value is later than any present-day millisecond time, which puts Odd ahead of Apple
    // in the newest-first index.
    db.exec("INSERT INTO brand_records VALUES ('../../escape', 'Odd', NULL, '1', '9999999999999')");
  }
  Json answer = world.ok("brand-workspace:rebuild-ai-index");
  EXPECT_EQ(answer, (Json{{"success", true}}));
  EXPECT_FALSE(std::filesystem::exists(folder / "brands.index.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "brand_x.context.json"));
  EXPECT_TRUE(std::filesystem::exists(folder / "brand_gone.md"));
  EXPECT_TRUE(std::filesystem::exists(folder / "notes.json"));
  EXPECT_FALSE(std::filesystem::exists(world.workspace / "assets" / "escape.md"));
  // The row is still listed, with its id written into the link just as stored.
  const std::string index = read_text_file(folder / "brands.index.md");
  EXPECT_NE(index.find("- [Odd](brand_../../escape.md)：0 个商品\n- [Apple]"), std::string::npos) << index;
  // No temporary files are left beside the index.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace vantor::brand_workspace
