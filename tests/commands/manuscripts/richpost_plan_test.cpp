#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/richpost_blocks_fixture.h"
#include "manuscripts/richpost_plan.h"
#include "manuscripts/richpost_segment.h"
#include "manuscripts/richpost_zones.h"

namespace vantor::manuscripts {
namespace {

namespace fx = richpost_blocks_fixture;

// A package with two headings, three paragraphs, a page break, a cover and two images.
struct RichpostPlanPackage {
  std::vector<PackageContentBlock> blocks = {fx::heading("h1", "Title", 1), fx::paragraph("p1", "One."),
                                             fx::page_break("pb1"),          fx::heading("h2", "Next", 2),
                                             fx::paragraph("p2", "Two."),    fx::paragraph("p3", "Three.")};
  std::optional<PackageBoundAsset> cover = fx::image("cov");
  std::vector<PackageBoundAsset> images = {fx::image("i1"), fx::image("i2")};

  Json normalize(const Json& plan, const std::string& source = "ui-corrected") const {
    return normalize_richpost_page_plan(plan, "Plan", blocks, 1, 1, cover, images, source, fx::plain_theme());
  }
  // The normalised pages, with the top level checked.
  Json pages(const Json& plan) const {
    const Json result = normalize(plan);
    EXPECT_EQ(result.size(), 6u);
    EXPECT_EQ(result.at("version"), 1);
    EXPECT_EQ(result.at("title"), "Plan");
    EXPECT_EQ(result.at("source"), "ui-corrected");
    EXPECT_GT(result.at("generatedAt").get<std::int64_t>(), 0);
    EXPECT_EQ(result.at("pageCount"), result.at("pages").size());
    return result.at("pages");
  }
  const PackageContentBlock& block(const std::string& id) const {
    for (const auto& b : blocks) {
      if (b.id == id) return b;
    }
    throw std::out_of_range(id);
  }
};

Json plan_of_pages(Json pages) { return Json{{"pages", std::move(pages)}, {"version", 9}, {"extra", true}}; }

std::vector<std::string> plan_page_ids(const Json& pages) {
  std::vector<std::string> ids;
  for (const Json& page : pages) ids.push_back(page.at("id"));
  return ids;
}

// Every block placed in the zones of the pages, in page order.
std::vector<std::string> plan_placed_blocks(const Json& pages) {
  std::vector<std::string> ids;
  for (const Json& page : pages) {
    for (const Json& id : page.at("blockIds")) ids.push_back(id);
  }
  return ids;
}

TEST(RichpostPlanNormalize, RebuildsPagesFromTheirZones) {
  const RichpostPlanPackage package;
  const Json pages = package.pages(plan_of_pages({
      {{"id", "page-7"},
       {"template", " quote "},
       {"master", " Cover Page "},
       {"note", "dropped"},
       {"blockIds", {"p3"}},
       {"zones", {{"body", {{"blockIds", {"p1", " h1 "}}, {"extra", 1}}}, {"media", {{"assetIds", {"i2", "nope"}}}}}}},
      {{"id", "page-3"}, {"template", 5}, {"zones", {{"title", {{"blockIds", {"h2"}}}}, {"body", {{"blockIds", {"p2", "p3"}}}}}}},
  }));
  EXPECT_EQ(plan_page_ids(pages), (std::vector<std::string>{"page-1", "page-2"}));
  EXPECT_EQ(pages[0], (Json{{"id", "page-1"},
                            {"master", "cover-page"},
                            {"template", "quote"},
                            {"blockIds", {"p1", "h1"}},
                            {"assetIds", {"i2"}},
                            {"zones", {{"body", {{"blockIds", {"p1", "h1"}}}}, {"media", {{"assetIds", {"i2"}}}}}},
                            {"styleOverrides", Json::object()}}));
  EXPECT_EQ(pages[1]["master"], "body");
  EXPECT_EQ(pages[1]["template"], "text-stack");
  // The title zone's blocks come first, whatever the order of the zone keys.
  EXPECT_EQ(pages[1]["blockIds"], (Json{"h2", "p2", "p3"}));
}

TEST(RichpostPlanNormalize, KeepsEachBlockAtItsFirstPlace) {
  const RichpostPlanPackage package;
  const Json pages = package.pages(plan_of_pages({
      {{"zones", {{"title", {{"blockIds", {"h1", "p2"}}}}, {"body", {{"blockIds", {"p1", "h1", "p1"}}}}}}},
      {{"zones", {{"body", {{"blockIds", {"p1", "p2", "h2", "p3"}}}}}}},
  }));
  ASSERT_EQ(pages.size(), 2u);
  // "body" sorts before "title", so it keeps h1; the page still lists its title first.
  EXPECT_EQ(pages[0]["zones"], (Json{{"body", {{"blockIds", {"p1", "h1"}}}}, {"title", {{"blockIds", {"p2"}}}}}));
  EXPECT_EQ(pages[0]["blockIds"], (Json{"p2", "p1", "h1"}));
  EXPECT_EQ(pages[1]["zones"], (Json{{"body", {{"blockIds", {"h2", "p3"}}}}}));
}

TEST(RichpostPlanNormalize, DropsIdsOfNothingAndTrimsTheRest) {
  const RichpostPlanPackage package;
  const Json pages = package.pages(plan_of_pages({
      {{"zones",
        {{"body", {{"blockIds", {"pb1", "ghost", 3, " p1 ", nullptr, "h1", "h2", "p2", "p3"}}}},
         {"background", {{"assetIds", {" cov ", "i9", false, "i1"}}}}}}},
  }));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]["zones"]["body"], (Json{{"blockIds", {"p1", "h1", "h2", "p2", "p3"}}}));
  EXPECT_EQ(pages[0]["assetIds"], (Json{"cov", "i1"}));
}

TEST(RichpostPlanNormalize, DropsEmptyZonesAndPagesAndFallsBackToDefaultZones) {
  const RichpostPlanPackage package;
  const Json pages = package.pages(plan_of_pages({
      Json("not a page"),
      // Nothing known: the page disappears and the next one moves up.
      {{"id", "page-1"}, {"blockIds", {"ghost"}}, {"zones", {{"body", {{"blockIds", {"ghost"}}}}}}},
      // No zone survives: default zones from the page's own lists, on a cover.
      {{"master", "cover"},
       {"blockIds", {"p1", "p2"}},
       {"assetIds", {"i1"}},
       {"zones", {{"body", {{"blockIds", {"pb1"}}}}, {"---", {{"blockIds", {"h1"}}}}, {"side", "text"}}}},
      // Named only in the page-level list of a page with zones: not placed here.
      {{"blockIds", {"h1"}}, {"zones", {{"body", {{"blockIds", {"h2"}}}}}}},
      // Zones of the wrong type count as absent.
      {{"blockIds", {"p3", "p3"}}, {"zones", Json::array()}},
  }));
  ASSERT_EQ(pages.size(), 4u) << pages.dump();
  EXPECT_EQ(pages[0]["id"], "page-1");
  EXPECT_EQ(pages[0]["zones"], (Json{{"title", {{"blockIds", {"p1"}}}},
                                     {"body", {{"blockIds", {"p2"}}}},
                                     {"background", {{"assetIds", {"i1"}}}}}));
  EXPECT_EQ(pages[1]["blockIds"], Json{"h2"});
  EXPECT_EQ(pages[2]["zones"], (Json{{"body", {{"blockIds", {"p3"}}}}}));
  // h1 is left over and lands on an overflow page after the last normalised page.
  EXPECT_EQ(pages[3]["blockIds"], Json{"h1"});
  EXPECT_EQ(plan_page_ids(pages), (std::vector<std::string>{"page-1", "page-2", "page-3", "page-4"}));
}

TEST(RichpostPlanNormalize, FragmentsClaimTheirBlocksEvenWhenBlank) {
  const RichpostPlanPackage package;
  const Json head = richpost_zone_fragment_value("p2", "paragraph", std::nullopt, "Tw", false, true);
  const Json tail = richpost_zone_fragment_value("p2", "paragraph", std::nullopt, "o.", true, false);
  const Json blank = {{"sourceBlockId", "p3"}, {"text", "  "}};
  const Json pages = package.pages(plan_of_pages({
      {{"zones", {{"body", {{"fragments", {head, 7, blank}}}}}}},
      {{"zones", {{"body", {{"fragments", {tail}}, {"blockIds", {"p2", "p1"}}}}}}},
  }));
  EXPECT_EQ(pages[0]["zones"], (Json{{"body", {{"fragments", {head}}}}}));
  EXPECT_EQ(pages[0]["blockIds"], Json{"p2"});
  EXPECT_EQ(pages[1]["zones"], (Json{{"body", {{"blockIds", {"p1"}}, {"fragments", {tail}}}}}));
  EXPECT_EQ(pages[1]["blockIds"], (Json{"p1", "p2"}));
  // p3 counts as placed; h1 and h2 go to overflow pages, p3 does not.
  const auto placed = plan_placed_blocks(pages);
  EXPECT_EQ(std::count(placed.begin(), placed.end(), "p3"), 0);
  EXPECT_EQ(std::count(placed.begin(), placed.end(), "h1"), 1);
  EXPECT_EQ(std::count(placed.begin(), placed.end(), "h2"), 1);
}

TEST(RichpostPlanNormalize, UnplacedBlocksBecomeOverflowPagesWithSpareImages) {
  RichpostPlanPackage package;
  package.blocks = {fx::paragraph("p1", "One."), fx::page_break("pb1"), fx::paragraph("p2", "Two."),
                    fx::page_break("pb2"), fx::paragraph("p3", "Three.")};
  for (const Json& plan : {Json::object(), Json{{"pages", "none"}}, Json::array(), Json{{"pages", {1, "x"}}}}) {
    const Json pages = package.pages(plan);
    std::vector<PackageContentBlock> placeable = {package.block("p1"), package.block("p2"), package.block("p3")};
    Json expected = default_richpost_page_plan("Plan", placeable, std::nullopt, 1, 1, package.images,
                                               "system-overflow", fx::plain_theme())["pages"];
    // Overflow pages carry no cover image: the card images are shared out from the first.
    EXPECT_EQ(pages, expected) << plan.dump();
    EXPECT_EQ(pages[0]["assetIds"], Json{"i1"});
  }

  // Images already shown on a kept page are not handed out again.
  // Page breaks between the leftover blocks no longer count: they share one page.
  const Json pages = package.pages(plan_of_pages({{{"zones", {{"media", {{"assetIds", {"i1", "cov"}}}}}}}}));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]["blockIds"], Json::array());
  EXPECT_EQ(pages[0]["assetIds"], (Json{"i1", "cov"}));
  EXPECT_EQ(pages[1]["assetIds"], Json{"i2"});
  EXPECT_EQ(plan_placed_blocks(pages), (std::vector<std::string>{"p1", "p2", "p3"}));
}

TEST(RichpostPlanNormalize, PlanWithNothingLeftIsTheDefaultPlan) {
  RichpostPlanPackage package;
  package.blocks = {fx::page_break("pb1")};
  Json result = package.normalize(plan_of_pages({{{"zones", {{"body", {{"blockIds", {"pb1"}}}}}}}}), "markdown-auto-reflow");
  Json expected = default_richpost_page_plan("Plan", package.blocks, package.cover, 1, 1, package.images,
                                             "markdown-auto-reflow", fx::plain_theme());
  result.erase("generatedAt");
  expected.erase("generatedAt");
  EXPECT_EQ(result, expected);
  EXPECT_EQ(result["pages"][0]["assetIds"], Json{"cov"});
}

TEST(RichpostPlanNormalize, KeepsOnlyCssCustomPropertiesAsStyleOverrides) {
  const RichpostPlanPackage package;
  const Json zones = {{"body", {{"blockIds", {"p1"}}}}};
  const Json pages = package.pages(plan_of_pages({
      {{"zones", zones}, {"styleOverrides", {"--vn-page-bg", "#fff"}}},
      {{"zones", {{"body", {{"blockIds", {"p3"}}}}}}},
      {{"zones", {{"body", {{"blockIds", {"p2"}}}}}},
       {"styleOverrides", {{"--vn-page-bg", "#fff"}, {"color", "red"}}}},
  }));
  ASSERT_GE(pages.size(), 3u);
  EXPECT_EQ(pages[0]["styleOverrides"], Json::object());
  EXPECT_EQ(pages[1]["styleOverrides"], Json::object());
  EXPECT_EQ(pages[2]["styleOverrides"], (Json{{"--vn-page-bg", "#fff"}}));
}


}  // namespace
}  // namespace vantor::manuscripts
