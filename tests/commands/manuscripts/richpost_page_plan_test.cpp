#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/manuscripts/manuscripts_world.h"
#include "manuscript_package/package.h"
#include "manuscripts/content_blocks.h"
#include "manuscripts/richpost_page_plan.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;

Json page_plan_read_json(const fs::path& file) { return Json::parse(ManuscriptsWorld::read(file), nullptr, false); }

std::set<std::string> page_plan_file_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A rich-post package "cards" with three paragraphs p_001 to p_003.
struct PagePlanWorld : ManuscriptsWorld {
  PagePlanWorld() {
    EXPECT_TRUE(manuscript_package::create_manuscript_package(package(), "one\n\ntwo\n\nthree", "post", "Cards"));
    blocks = build_package_content_blocks(package() / "content-map.json", "one\n\ntwo\n\nthree");
  }
  fs::path package() const { return root() / "cards"; }

  // One page per paragraph, each placing its paragraph in the body zone.
  static Json three_page_plan() {
    Json pages = Json::array();
    for (const char* id : {"p_001", "p_002", "p_003"}) {
      pages.push_back({{"id", "page-9"}, {"template", "text-stack"}, {"zones", {{"body", {{"blockIds", {id}}}}}}});
    }
    return Json{{"pages", pages}};
  }

  Result<Json> persist(const Json& plan, const std::string& source = "ui-corrected") const {
    return persist_richpost_page_plan(package(), "Cards", blocks, std::nullopt, {}, plan, source);
  }

  std::vector<PackageContentBlock> blocks;
};

TEST(RichpostPagePlanPreview, FramesEveryTextIdWithFreshAddresses) {
  const Json plan{{"pages", Json::array({{{"id", "page-1"}}, {{"id", 3}}, Json::object(), "page-x",
                                         {{"id", "a\"<b>"}}})}};
  const std::int64_t before = now_i64();
  const std::string html = render_richpost_layout_preview_html("Trip & <Notes>", Json::object(), 1.0, 1.25, plan);

  EXPECT_NE(html.find("<title>Trip &amp; &lt;Notes&gt;</title>"), std::string::npos) << html;
  EXPECT_NE(html.find("<html lang=\"zh-CN\">"), std::string::npos);
  // Without "cssVars" every preview property is written with an empty value.
  for (const char* property : {"--bg", "--card", "--text", "--muted", "--line", "--shadow", "--heading-font",
                               "--body-font"}) {
    EXPECT_NE(html.find(std::string("        ") + property + ":;\n"), std::string::npos) << property;
  }
  EXPECT_NE(html.find("params.get(\"fontScale\") || \"1\""), std::string::npos) << html;
  EXPECT_NE(html.find("params.get(\"lineHeightScale\") || \"1.25\""), std::string::npos) << html;

  const std::regex section(
      R"re(<section class="preview-card"><iframe title="([^"]*)" src="\./pages/([^"]*)\.html\?v=(\d+)" loading="lazy"></iframe></section>)re");
  std::vector<std::string> titles;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), section); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1], (*it)[2]);
    EXPECT_GE(std::stoll((*it)[3]), before);
    titles.push_back((*it)[1]);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"page-1", "a&quot;&lt;b&gt;"}));
  // The sections stand side by side inside the main element, with nothing between them.
  EXPECT_NE(html.find("<main class=\"pages\"><section"), std::string::npos);
  EXPECT_NE(html.find("</section><section"), std::string::npos);
  EXPECT_NE(html.find("</section></main>"), std::string::npos);

  const std::string empty = render_richpost_layout_preview_html("T", Json::object(), 1.6, 0.8, Json::array());
  EXPECT_NE(empty.find("<main class=\"pages\"></main>"), std::string::npos);
  EXPECT_NE(empty.find("|| \"1.6\""), std::string::npos);
  EXPECT_NE(empty.find("|| \"0.8\""), std::string::npos);
}

TEST(RichpostPagePlanPreview, TakesColoursAndFontsFromTheLayoutTokens) {
  const Json tokens{{"cssVars",
                     {{"--vn-shell-bg", "#fafafa"},
                      {"--vn-preview-card-border", "rgba(0,0,0,.1)"},
                      {"--vn-body-font", "serif"},
                      {"--vn-page-bg", "#000"}}}};
  const std::string html = render_richpost_layout_preview_html("T", tokens, 1, 1, Json::object());
  EXPECT_NE(html.find("        --bg:#fafafa;\n        --card:;\n"), std::string::npos) << html;
  EXPECT_NE(html.find("        --line:rgba(0,0,0,.1);\n"), std::string::npos) << html;
  EXPECT_NE(html.find("        --body-font:serif;\n      }\n"), std::string::npos) << html;
  EXPECT_EQ(html.find("#000"), std::string::npos);
}

TEST(RichpostPagePlanPersist, RendersThePlanAndDropsPagesOfEarlierPlans) {
  PagePlanWorld w;
  for (int page = 1; page <= 5; ++page) w.write("cards/pages/page-" + std::to_string(page) + ".html", "old");
  w.write("cards/pages/notes.txt", "mine");
  w.write("cards/pages/kept/inner.html", "sub-folder");

  auto state = w.persist(PagePlanWorld::three_page_plan());
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->is_object());

  const Json plan = page_plan_read_json(w.package() / "richpost-page-plan.json");
  EXPECT_EQ(plan["source"], "ui-corrected");
  EXPECT_EQ(plan["title"], "Cards");
  EXPECT_EQ(plan["pageCount"], 3);
  EXPECT_EQ(page_plan_file_names(w.package() / "pages"),
            (std::set<std::string>{"kept", "page-1.html", "page-2.html", "page-3.html"}));
  EXPECT_EQ(ManuscriptsWorld::read(w.package() / "pages/kept/inner.html"), "sub-folder");
  for (const char* page : {"page-1", "page-2", "page-3"}) {
    EXPECT_NE(ManuscriptsWorld::read(w.package() / "pages" / (std::string(page) + ".html")), "old") << page;
  }
  const std::string preview = ManuscriptsWorld::read(w.package() / "layout.html");
  EXPECT_NE(preview.find("<title>Cards</title>"), std::string::npos);
  EXPECT_NE(preview.find("src=\"./pages/page-3.html?v="), std::string::npos);
  EXPECT_EQ(preview.find("page-4"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(w.package() / "layout.tokens.json"));
  EXPECT_TRUE(fs::is_regular_file(w.package() / "masters/body.master.html"));
}

TEST(RichpostPagePlanPersist, StampsOnlyAManifestThatReadsAsAnObject) {
  struct Case {
    std::string name;
    std::string manifest;
  };
  for (const auto& [name, manifest] : std::vector<Case>{{"not json", "{\"packageKind\": \"post\""},
                                                        {"a list", "[\"post\"]"},
                                                        {"a text", "\"post\""}}) {
    PagePlanWorld w;
    w.write("cards/manifest.json", manifest);
    (void)w.persist(PagePlanWorld::three_page_plan());
    EXPECT_TRUE(fs::is_regular_file(w.package() / "layout.html")) << name;
    EXPECT_EQ(ManuscriptsWorld::read(w.package() / "manifest.json"), manifest) << name;
  }

  PagePlanWorld w;
  Json manifest = page_plan_read_json(w.package() / "manifest.json");
  manifest["updatedAt"] = 5;
  manifest["mine"] = "kept";
  w.write("cards/manifest.json", manifest.dump());
  ASSERT_TRUE(w.persist(PagePlanWorld::three_page_plan()));
  const Json stamped = page_plan_read_json(w.package() / "manifest.json");
  EXPECT_GT(stamped["updatedAt"].get<std::int64_t>(), 5);
  EXPECT_EQ(stamped["mine"], "kept");
}

TEST(RichpostPagePlan, GenerationIsSwitchedOff) {
  auto generated = generate_richpost_page_plan();
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().message(), "图文分页方案功能已下线");
}

}  // namespace
}  // namespace vantor::manuscripts
