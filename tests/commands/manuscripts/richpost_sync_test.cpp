#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/html_sync.h"
#include "commands/manuscripts/manuscripts_world.h"
#include "commands/manuscripts/package_script.h"
#include "helpers/markdown.h"
#include "manuscript_package/theme/theme_spec.h"
#include "persistence/store_access.h"
#include "store/app_store.h"

namespace vantor::commands::manuscripts {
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
}  // namespace vantor::commands::manuscripts
