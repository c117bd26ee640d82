#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/richpost_blocks_fixture.h"
#include "manuscripts/richpost_segment.h"
#include "manuscripts/richpost_zones.h"

namespace vantor::manuscripts {
namespace {

namespace fx = richpost_blocks_fixture;

Json zones_fragment_of(const PackageContentBlock& block, bool from = false, bool to = false) {
  return richpost_zone_fragment_value(block.id, block.kind, block.level, block.text, from, to);
}

TEST(RichpostTemplates, NormaliseTemplatesAndTheirMasters) {
  struct TemplateCase {
    std::string input, normal, master;
  };
  for (const TemplateCase& c : std::vector<TemplateCase>{
           {" quote ", "quote", "body"},
           {"\u3000cover\n", "cover", "cover"},
           {"ending", "ending", "ending"},
           {"text-image", "text-image", "body"},
           {"image-focus", "image-focus", "body"},
           {"Quote", "text-stack", "body"},
           {"page-break", "text-stack", "body"},
           {"image", "text-stack", "body"},
           {"", "text-stack", "body"},
       }) {
    EXPECT_EQ(normalize_richpost_template(c.input), c.normal) << c.input;
    EXPECT_EQ(richpost_master_name_from_template(c.input), c.master) << c.input;
  }
}

TEST(RichpostTemplates, RolePrefersTheCleanedMasterNameOverTheTemplate) {
  struct RoleCase {
    std::string master, template_name, role;
  };
  for (const RoleCase& c : std::vector<RoleCase>{
           {"Ending", "cover", "ending"},
           {" BODY ", "ending", "body"},
           {"cover", "quote", "cover"},
           {"hero", "cover", "cover"},
           {"hero", "image-focus", "body"},
           {"", " ending ", "ending"},
           {"封面", "text-stack", "body"},
       }) {
    EXPECT_EQ(richpost_master_role(c.master, c.template_name), c.role) << c.master << " / " << c.template_name;
  }
}

TEST(RichpostZoneAssignment, WritesOnlyListsThatHoldSomething) {
  EXPECT_EQ(richpost_zone_assignment_with_fragments({}, {}, {}), Json::object());
  const Json fragment = richpost_zone_fragment_value("p", "paragraph", std::nullopt, "t", false, false);
  EXPECT_EQ(richpost_zone_assignment_with_fragments({"b", "a"}, {}, {fragment}),
            (Json{{"blockIds", {"b", "a"}}, {"fragments", {fragment}}}));
  EXPECT_EQ(richpost_zone_assignment_with_fragments({}, {"x", "x"}, {}), (Json{{"assetIds", {"x", "x"}}}));
}

TEST(RichpostDefaultZones, SplitsTitlesBodyAndImagesByRoleAndTemplate) {
  const auto blocks = fx::by_id({fx::heading("h1", "A", 1), fx::heading("h2", "B", 2), fx::paragraph("p1", "x"),
                                 fx::paragraph("p2", "y")});
  struct Case {
    const char* name;
    std::string role, template_name;
    std::vector<std::string> block_ids, asset_ids;
    Json zones;
  };
  for (const Case& c : std::vector<Case>{
           {"cover lifts first paragraph", "cover", "text-stack", {"p1", "p2"}, {},
            Json{{"title", {{"blockIds", {"p1"}}}}, {"body", {{"blockIds", {"p2"}}}}}},
           {"leading headings only", "body", "text-stack", {"h1", "p1", "h2"}, {},
            Json{{"title", {{"blockIds", {"h1"}}}}, {"body", {{"blockIds", {"p1", "h2"}}}}}},
           {"unknown id ends the title run", "body", "text-stack", {"zz", "h1"}, {},
            Json{{"body", {{"blockIds", {"zz", "h1"}}}}}},
           {"image focus", "body", " image-focus", {}, {"a", "b", "c"},
            Json{{"background", {{"assetIds", {"a"}}}}, {"media", {{"assetIds", {"b", "c"}}}}}},
           {"image focus, one image", "body", "image-focus", {}, {"a"}, Json{{"background", {{"assetIds", {"a"}}}}}},
           {"quote", "body", "quote", {}, {"a", "b", "c"}, Json{{"media", {{"assetIds", {"a", "b", "c"}}}}}},
           {"ending background", "ending", "image-focus", {"h2"}, {"a", "b"},
            Json{{"title", {{"blockIds", {"h2"}}}}, {"background", {{"assetIds", {"a", "b"}}}}}},
           {"nothing", "cover", "cover", {}, {}, Json::object()},
       }) {
    EXPECT_EQ(build_default_richpost_zones(blocks, c.role, c.template_name, c.block_ids, c.asset_ids), c.zones)
        << c.name;
  }
}

TEST(RichpostZoneAssetIds, CollectsTextIdsInZoneOrder) {
  const Json zones = {{"media", {{"assetIds", {"a", 7}}}},
                      {"background", {{"assetIds", {"b", ""}}}},
                      {"body", {{"assetIds", {"a"}}}},
                      {"custom", {{"assetIds", {"z"}}}},
                      {"footer", {{"assetIds", "f"}}},
                      {"title", "t"}};
  EXPECT_EQ(richpost_zone_asset_ids(zones), (std::vector<std::string>{"b", "", "a", "a"}));
  EXPECT_TRUE(richpost_zone_asset_ids(Json::array()).empty());
}

TEST(RichpostPageIds, NumbersEveryPositionAndSkipsNonObjects) {
  const auto pages = assign_richpost_page_ids({Json{{"id", "page-9"}}, Json(3), Json::object()});
  EXPECT_EQ(pages, (std::vector<Json>{Json{{"id", "page-1"}}, Json(3), Json{{"id", "page-3"}}}));
}

// The pages of a plan with the volatile clock reading checked and left out.
Json zones_plan_pages(const Json& plan, const std::string& title = "T", const std::string& source = "src") {
  EXPECT_TRUE(plan.at("generatedAt").is_number_integer());
  EXPECT_GT(plan.at("generatedAt").get<std::int64_t>(), 0);
  EXPECT_EQ(plan.at("version"), 1);
  EXPECT_EQ(plan.at("title"), title);
  EXPECT_EQ(plan.at("source"), source);
  EXPECT_EQ(plan.at("pageCount"), plan.at("pages").size());
  EXPECT_EQ(plan.size(), 6u);
  return plan.at("pages");
}

TEST(RichpostDefaultPlan, StartsSectionsOnNewPagesWithMastersAndImages) {
  const auto a = fx::paragraph("a", "First.");
  const auto b = fx::paragraph("b", "Second.");
  const auto title = fx::heading("h", "Third", 2);
  const auto c = fx::paragraph("c", "Third text.");
  const std::vector<PackageContentBlock> blocks = {a,   fx::page_break("pb1"), fx::page_break("pb2"), b,
                                                   fx::page_break("pb3"), title, c, fx::page_break("pb4")};
  const PackageBoundAsset cover = fx::image("cov");
  const Json pages = zones_plan_pages(
      default_richpost_page_plan("T", blocks, cover, 1, 1, {fx::image("img")}, "src", fx::plain_theme()));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], (Json{{"id", "page-1"},
                            {"master", "cover"},
                            {"template", "text-stack"},
                            {"blockIds", {"a"}},
                            {"assetIds", {"cov"}},
                            {"zones", {{"body", {{"fragments", {zones_fragment_of(a)}}}}, {"media", {{"assetIds", {"cov"}}}}}},
                            {"styleOverrides", Json::object()}}));
  EXPECT_EQ(pages[1]["id"], "page-2");
  EXPECT_EQ(pages[1]["master"], "body");
  EXPECT_EQ(pages[1]["assetIds"], Json{"img"});
  EXPECT_EQ(pages[2], (Json{{"id", "page-3"},
                            {"master", "ending"},
                            {"template", "text-stack"},
                            {"blockIds", {"h", "c"}},
                            {"assetIds", Json::array()},
                            {"zones", {{"title", {{"blockIds", {"h"}}}}, {"body", {{"fragments", {zones_fragment_of(c)}}}}}},
                            {"styleOverrides", Json::object()}}));
}

TEST(RichpostDefaultPlan, LonePageFollowsTheTheme) {
  auto backed = fx::plain_theme();
  backed.cover_background_path = "bg.png";
  const std::vector<PackageContentBlock> blocks = {fx::paragraph("a", fx::repeated("中", 24))};
  const Json plain = zones_plan_pages(default_richpost_page_plan("T", blocks, std::nullopt, 1, 1, {}, "src",
                                                                 fx::plain_theme()));
  const Json covered =
      zones_plan_pages(default_richpost_page_plan("T", blocks, std::nullopt, 1, 1, {}, "src", backed));
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(covered.size(), 1u);
  EXPECT_EQ(plain[0]["master"], "body");
  EXPECT_EQ(covered[0]["master"], "cover");
}

TEST(RichpostDefaultPlan, NothingToPlaceGivesOneBodyPageWithTheFirstImage) {
  for (const auto& blocks : std::vector<std::vector<PackageContentBlock>>{{}, {fx::page_break("pb1")}}) {
    const Json pages = zones_plan_pages(default_richpost_page_plan("T", blocks, std::nullopt, 1, 1,
                                                                   {fx::image("i1"), fx::image("i2")}, "src",
                                                                   fx::plain_theme()));
    EXPECT_EQ(pages, (Json{{{"id", "page-1"},
                            {"master", "body"},
                            {"template", "text-stack"},
                            {"blockIds", Json::array()},
                            {"assetIds", {"i1"}},
                            {"zones", {{"media", {{"assetIds", {"i1"}}}}}},
                            {"styleOverrides", Json::object()}}}))
        << blocks.size();
  }
}

TEST(RichpostDefaultPlan, WholeBlocksAndSplitParagraphsKeepTheirPlaces) {
  // A block of many short lines cannot be split and stands alone in "blockIds".
  const auto tall = fx::paragraph("tall", fx::repeated("a\n", 40));
  Json pages = zones_plan_pages(default_richpost_page_plan("T", {tall}, std::nullopt, 1, 1, {}, "src",
                                                           fx::plain_theme()));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]["zones"], (Json{{"body", {{"blockIds", {"tall"}}}}}));
  EXPECT_EQ(pages[0]["blockIds"], Json{"tall"});

  // Where a block lands changes which pages are cover and ending and so their room; the
  // count is settled over at most four passes and every character stays placed once.
  const std::string first = fx::repeated("中", 300);
  const std::string second = fx::repeated("文", 300);
  pages = zones_plan_pages(default_richpost_page_plan(
      "T", {fx::paragraph("a", first), fx::paragraph("b", second)}, std::nullopt, 1, 1, {}, "src", fx::plain_theme()));
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages.front()["master"], "cover");
  EXPECT_EQ(pages.back()["master"], "ending");
  std::string placed;
  for (const Json& page : pages) {
    for (const Json& fragment : page.at("zones").at("body").at("fragments")) placed += fragment["text"].get<std::string>();
  }
  EXPECT_EQ(placed, first + second);
}

}  // namespace
}  // namespace vantor::manuscripts
