#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_world.h"
#include "manuscript_package/theme/theme_record.h"
#include "manuscripts/html_sync.h"
#include "manuscripts/package_script.h"
#include "persistence/store_access.h"
#include "store/app_store.h"
#include "workspace/markdown.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;

Json sync_read_json(const fs::path& file) { return Json::parse(ManuscriptsWorld::read(file), nullptr, false); }

std::vector<std::string> sync_block_ids(const fs::path& package) {
  std::vector<std::string> ids;
  const Json content_map = sync_read_json(package / "content-map.json");
  for (const Json& block : content_map["blocks"]) ids.push_back(block["id"]);
  return ids;
}

// The file names in `pages` and the file names the stored plan's pages call for.
std::set<std::string> sync_page_files(const fs::path& package) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(package / "pages")) names.insert(entry.path().filename().string());
  return names;
}
std::set<std::string> sync_planned_page_files(const fs::path& package) {
  std::set<std::string> names;
  const Json plan = sync_read_json(package / "richpost-page-plan.json");
  for (const Json& page : plan["pages"]) {
    names.insert(page["id"].get<std::string>() + ".html");
  }
  return names;
}

// A long Chinese paragraph, several lines on a card.
std::string sync_long_paragraph(int index) {
  std::string text = "第" + std::to_string(index) + "段：";
  for (int i = 0; i < 12; ++i) text += "清晨的山路被薄雾轻轻笼罩，我们沿着溪水慢慢向上走。";
  return text;
}

Result<Json> sync_save(const ManuscriptsWorld& w, const std::string& path, const std::string& content,
                       const Json& metadata = nullptr) {
  return w.call("manuscripts:save", {{"path", path}, {"content", content}, {"metadata", metadata}});
}

TEST(RichpostSync, FirstSaveOfAPostCreatesTheWholePackage) {
  ManuscriptsWorld w;
  auto saved = sync_save(w, "trip", "# A\n\ntext\n\n## B", Json{{"kind", "post"}});
  ASSERT_TRUE(saved) << saved.error();
  const fs::path package = w.root() / "trip";
  EXPECT_EQ((*saved)["newPath"], "trip");
  EXPECT_TRUE((*saved)["state"].is_object());

  const Json manifest = sync_read_json(package / "manifest.json");
  const auto default_theme = manuscript_package::theme::default_richpost_theme_spec();
  EXPECT_EQ(manifest["packageKind"], "post");
  EXPECT_EQ(manifest["richpostThemeId"], default_theme.id);
  EXPECT_EQ(manifest["richpostThemeSnapshot"], manuscript_package::theme::richpost_theme_spec_storage_value(default_theme));

  const Json content_map = sync_read_json(package / "content-map.json");
  EXPECT_EQ(sync_block_ids(package), (std::vector<std::string>{"h1_001", "p_001", "h2_001"}));
  EXPECT_EQ(content_map["title"], "trip");
  EXPECT_EQ(content_map["entry"], "content.md");

  const Json plan = sync_read_json(package / "richpost-page-plan.json");
  EXPECT_EQ(plan["source"], "markdown-auto-reflow");
  ASSERT_GE(plan["pageCount"].get<int>(), 1);
  EXPECT_TRUE(fs::is_regular_file(package / "pages/page-1.html"));
  EXPECT_EQ(sync_page_files(package), sync_planned_page_files(package));
  const std::string preview = ManuscriptsWorld::read(package / "layout.html");
  EXPECT_NE(preview.find("src=\"./pages/page-1.html?v="), std::string::npos) << preview;

  EXPECT_TRUE(fs::is_regular_file(package / "layout.tokens.json"));
  for (const char* master : {"cover", "body", "ending"}) {
    EXPECT_TRUE(fs::is_regular_file(package / "masters" / (std::string(master) + ".master.html"))) << master;
  }
  const fs::path theme = w.world.workspace / "themes/crossroads-mint";
  for (const char* file : {"crossroads-mint.json", "layout.tokens.json", "masters/cover.master.html",
                           "masters/body.master.html", "masters/ending.master.html", "assets/cover.svg",
                           "assets/body.svg", "assets/ending.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(theme / file)) << file;
  }
}

TEST(RichpostSync, EditsKeepBlockIdsAndLeaveOnlyThePlannedPages) {
  ManuscriptsWorld w;
  ASSERT_TRUE(sync_save(w, "trip", "# A\n\ntext\n\n## B", Json{{"kind", "post"}}));
  const fs::path package = w.root() / "trip";

  // A paragraph put before everything takes the next free number; the others keep theirs.
  ASSERT_TRUE(sync_save(w, "trip", "intro\n\n# A\n\ntext\n\n## B"));
  EXPECT_EQ(sync_block_ids(package), (std::vector<std::string>{"p_002", "h1_001", "p_001", "h2_001"}));

  std::string long_post = "# A\n\n";
  for (int i = 1; i <= 24; ++i) long_post += sync_long_paragraph(i) + "\n\n";
  ASSERT_TRUE(sync_save(w, "trip", long_post));
  const std::set<std::string> long_pages = sync_page_files(package);
  EXPECT_EQ(long_pages, sync_planned_page_files(package));
  ASSERT_GT(long_pages.size(), 3u);

  ASSERT_TRUE(sync_save(w, "trip", "# A\n\nshort"));
  EXPECT_EQ(sync_page_files(package), sync_planned_page_files(package));
  EXPECT_LT(sync_page_files(package).size(), long_pages.size());
}

TEST(RichpostSync, PlanSourceFollowsPageBreaksAndReplacesAnAppliedPlan) {
  ManuscriptsWorld w;
  ASSERT_TRUE(sync_save(w, "trip", "one\n\ntwo", Json{{"kind", "post"}}));
  const fs::path package = w.root() / "trip";
  auto applied = w.call("manuscripts:apply-richpost-page-plan",
                        {{"filePath", "trip"}, {"plan", {{"pages", {{{"zones", {{"body", {{"blockIds", {"p_002"}}}}}}}}}}}});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["plan"]["source"], "ui-corrected");
  EXPECT_EQ(sync_read_json(package / "richpost-page-plan.json")["source"], "ui-corrected");

  // Three blank lines make a page break; the next save regenerates the plan from the text.
  ASSERT_TRUE(sync_save(w, "trip", "one\n\n\n\ntwo"));
  EXPECT_EQ(sync_read_json(package / "richpost-page-plan.json")["source"], "markdown-page-break");
  ASSERT_TRUE(sync_save(w, "trip", "one\n\ntwo"));
  EXPECT_EQ(sync_read_json(package / "richpost-page-plan.json")["source"], "markdown-auto-reflow");

  auto generated = w.call("manuscripts:generate-richpost-page-plan", {{"filePath", "trip"}});
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().message(), "图文分页方案功能已下线");
}

TEST(RichpostSync, TitleComesFromTheManifestElseTheFileName) {
  struct Case {
    std::string manifest;
    std::string file_name;
    std::string title;
  };
  for (const auto& [manifest, file_name, title] : std::vector<Case>{
           {R"({"packageKind":"post"})", "trip-notes", "trip-notes"},
           {R"({"packageKind":"post","title":"  "})", "a/b/trip.notes", "trip"},
           {R"({"packageKind":"post"})", "", "Untitled"},
           {R"({"packageKind":"post","title":" Spring & <Rain> "})", "x", "Spring & <Rain>"},
       }) {
    ManuscriptsWorld w;
    w.write("p/manifest.json", manifest);
    auto state = sync_manuscript_package_html_assets(*w.world.state, w.root() / "p", file_name, std::string("text"));
    ASSERT_TRUE(state) << manifest << ": " << state.error();
    EXPECT_EQ(sync_read_json(w.root() / "p/content-map.json")["title"], title) << manifest;
    EXPECT_EQ(sync_read_json(w.root() / "p/richpost-page-plan.json")["title"], title) << manifest;
    const std::string preview = ManuscriptsWorld::read(w.root() / "p/layout.html");
    EXPECT_NE(preview.find("<title>" + workspace::escape_html(title) + "</title>"), std::string::npos) << preview;
  }
}

TEST(RichpostSync, BoundImagesReachThePlan) {
  ManuscriptsWorld w;
  ASSERT_TRUE(sync_save(w, "trip", "# A\n\ntext", Json{{"kind", "post"}}));
  const fs::path package = w.root() / "trip";
  ASSERT_TRUE(persistence::with_store_mut(*w.world.state, [](store::AppStore& store) {
    for (const char* id : {"cover-1", "card-1"}) {
      store::MediaAssetRecord asset;
      asset.id = id;
      asset.source = "imported";
      asset.preview_url = std::string("https://example.invalid/") + id + ".png";
      asset.exists = true;
      store.media_assets.push_back(asset);
    }
  }));
  w.write("trip/cover.json", R"({"assetId":"cover-1"})");
  w.write("trip/images.json", R"({"items":[{"assetId":"card-1"},{"assetId":"gone"}]})");
  // Each page takes the next bound image: three pages for the cover and the card.
  ASSERT_TRUE(sync_save(w, "trip", "# A\n\n\n\ntext\n\n\n\nmore"));
  const std::string plan = ManuscriptsWorld::read(package / "richpost-page-plan.json");
  EXPECT_NE(plan.find("cover-1"), std::string::npos) << plan;
  EXPECT_NE(plan.find("card-1"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("gone"), std::string::npos) << plan;
}

TEST(RichpostSync, ThemeIsSeededOnlyWhereItIsMissing) {
  ManuscriptsWorld w;
  const auto default_theme = manuscript_package::theme::default_richpost_theme_spec();
  w.write("own/manifest.json", R"({"packageKind":"post","richpostThemeId":"mine"})");
  ASSERT_TRUE(persist_package_script_body(*w.world.state, w.root() / "own", "own", "x", std::nullopt, "user"));
  Json manifest = sync_read_json(w.root() / "own/manifest.json");
  EXPECT_EQ(manifest["richpostThemeId"], "mine");
  EXPECT_EQ(manifest["richpostThemeSnapshot"], manuscript_package::theme::richpost_theme_spec_storage_value(default_theme));

  w.write("kept/manifest.json", R"({"packageKind":"post","richpostThemeSnapshot":{"id":"x"}})");
  ASSERT_TRUE(persist_package_script_body(*w.world.state, w.root() / "kept", "kept", "x", std::nullopt, "user"));
  manifest = sync_read_json(w.root() / "kept/manifest.json");
  EXPECT_EQ(manifest["richpostThemeId"], default_theme.id);
  EXPECT_EQ(manifest["richpostThemeSnapshot"], (Json{{"id", "x"}}));

  w.write("article/manifest.json", R"({"packageKind":"article"})");
  ASSERT_TRUE(persist_package_script_body(*w.world.state, w.root() / "article", "article", "x", std::nullopt, "user"));
  manifest = sync_read_json(w.root() / "article/manifest.json");
  EXPECT_FALSE(manifest.contains("richpostThemeId"));
  EXPECT_FALSE(manifest.contains("richpostThemeSnapshot"));
  EXPECT_FALSE(fs::exists(w.root() / "article/content-map.json"));
}

}  // namespace
}  // namespace vantor::manuscripts
