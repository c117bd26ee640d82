// What saving a rich post does to themes kept in older layouts, driven through the real
// program: whatever the migration into the workspace's themes folder cannot carry, or
// would carry only by replacing another file, stays on disk.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_headless_workspace.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscript_package::theme_migration_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantor::testing::HeadlessChild;
using vantor::testing::TempHome;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The program over a workspace, with the post packages it saved.
struct PostWorkspace {
  TempHome home;
  fs::path workspace = vantor::testing::prepare_manuscripts_workspace(home);
  fs::path themes = workspace / "themes";
  HeadlessChild child{home};
  int id = 0;

  Json save(const std::string& package, const std::string& content, const Json& metadata = Json::object()) {
    Json payload{{"path", package}, {"content", content}};
    if (!metadata.empty()) payload["metadata"] = metadata;
    return child.request(++id, "ipc_invoke", Json{{"channel", "manuscripts:save"}, {"payload", payload}}, 60s);
  }
  fs::path create_post(const std::string& package) {
    EXPECT_TRUE(save(package, "# x", Json{{"kind", "post"}}).contains("ok"));
    return workspace / "manuscripts" / package;
  }
  // A full theme record: the built-in theme's, under another id and label.
  Json theme(const std::string& theme_id, const std::string& label) {
    Json record = Json::parse(read_all(themes / "crossroads-mint" / "crossroads-mint.json"));
    record["id"] = theme_id;
    record["label"] = label;
    record["source"] = "custom";
    return record;
  }
};

// A package's own theme folder (older layout) moves into the workspace with every file
// of it: the fonts its master links to by a relative path and the creator's notes too.
TEST(ThemeMigrationHeadless, PackageThemeFolderMovesWithAllItsFiles) {
  PostWorkspace w;
  const fs::path package = w.create_post("trip");
  const fs::path old_theme = package / "themes" / "brand";
  write_file(old_theme / "brand.json", w.theme("brand", "Brand").dump());
  write_file(old_theme / "masters" / "cover.master.html",
             "<style>@font-face{font-family:B;src:url(../fonts/brand.woff)}</style><div>{{zone:title}}</div>");
  write_file(old_theme / "fonts" / "brand.woff", "FONTDATA-UNIQUE");
  write_file(old_theme / "NOTES.md", "my theme notes UNIQUE-NOTES");

  const Json saved = w.save("trip", "# T\n\nbody");
  ASSERT_TRUE(saved.contains("ok")) << saved;

  const fs::path moved = w.themes / "brand";
  ASSERT_TRUE(fs::is_regular_file(moved / "masters" / "cover.master.html"));
  EXPECT_EQ(read_all(moved / "masters" / ".." / "fonts" / "brand.woff"), "FONTDATA-UNIQUE");
  EXPECT_EQ(read_all(moved / "NOTES.md"), "my theme notes UNIQUE-NOTES");
  EXPECT_EQ(w.child.finish(30s), 0);
}

// A package theme whose folder name the workspace already uses carries what it can;
// a file the workspace's folder already holds otherwise stays in the package, and the
// next save does not migrate the theme again.
TEST(ThemeMigrationHeadless, PackageThemeFilesThatCannotBeCarriedStayInThePackage) {
  PostWorkspace w;
  const fs::path package = w.create_post("trip");
  write_file(w.themes / "brand" / "brand.json", w.theme("brand", "Brand").dump());
  write_file(w.themes / "brand" / "NOTES.md", "WORKSPACE-NOTES");
  const fs::path old_theme = package / "themes" / "Brand";
  write_file(old_theme / "theme.json", w.theme("Brand", "Brand Old").dump());
  write_file(old_theme / "NOTES.md", "PACKAGE-NOTES");
  write_file(old_theme / "fonts" / "brand.woff", "FONTDATA-UNIQUE");

  for (int save = 0; save < 2; ++save) {
    const Json saved = w.save("trip", "# T\n\nbody " + std::to_string(save));
    ASSERT_TRUE(saved.contains("ok")) << saved;
  }
  EXPECT_EQ(read_all(w.themes / "brand" / "NOTES.md"), "WORKSPACE-NOTES");
  EXPECT_EQ(read_all(old_theme / "NOTES.md"), "PACKAGE-NOTES");
  EXPECT_EQ(read_all(w.themes / "brand" / "fonts" / "brand.woff"), "FONTDATA-UNIQUE");
  EXPECT_FALSE(fs::exists(old_theme / "fonts"));
  std::vector<std::string> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(w.themes)) {
    if (entry.is_directory()) folders.push_back(entry.path().filename().string());
  }
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"brand", "crossroads-mint"}));
  EXPECT_EQ(w.child.finish(30s), 0);
}

// Migrating an older theme list prunes theme folders that hold a theme kept elsewhere
// only when nothing of them is lost: a duplicate whose master was edited stays, while a
// true duplicate goes once its extra files are carried into the kept theme.
TEST(ThemeMigrationHeadless, DuplicatedThemeFolderStaysWhenItsFilesDiffer) {
  PostWorkspace w;
  const fs::path package = w.create_post("trip");
  const Json brand = w.theme("brand", "Brand");
  write_file(w.themes / "brand" / "brand.json", brand.dump());
  write_file(w.themes / "brand" / "masters" / "cover.master.html", "<div>original {{zone:title}}</div>");
  write_file(w.themes / "brand experiment" / "brand.json", brand.dump());
  write_file(w.themes / "brand experiment" / "masters" / "cover.master.html", "<div>EDITED-UNIQUE {{zone:title}}</div>");
  write_file(w.themes / "brand copy" / "brand.json", brand.dump());
  write_file(w.themes / "brand copy" / "masters" / "cover.master.html", "<div>original {{zone:title}}</div>");
  write_file(w.themes / "brand copy" / "NOTES.md", "COPY-NOTES");
  write_file(package / "richpost-themes.json",
             Json{{"items", {w.theme("legacy-one", "Legacy One")}}, {"version", 1}}.dump());

  const Json saved = w.save("trip", "# T\n\nbody");
  ASSERT_TRUE(saved.contains("ok")) << saved;

  ASSERT_TRUE(fs::is_directory(w.themes / "legacy-one"));
  EXPECT_EQ(read_all(w.themes / "brand experiment" / "masters" / "cover.master.html"),
            "<div>EDITED-UNIQUE {{zone:title}}</div>");
  EXPECT_EQ(read_all(w.themes / "brand" / "masters" / "cover.master.html"), "<div>original {{zone:title}}</div>");
  EXPECT_FALSE(fs::exists(w.themes / "brand copy"));
  EXPECT_EQ(read_all(w.themes / "brand" / "NOTES.md"), "COPY-NOTES");
  EXPECT_EQ(w.child.finish(30s), 0);
}

// A package's older theme list is deleted only when it held nothing or every theme in
// it now lives in a theme folder: a theme that no longer reads (written without keys the
// record now needs) stays in the list, beside a theme that did migrate.
TEST(ThemeMigrationHeadless, OlderThemeListKeepsThemesThatNoLongerRead) {
  PostWorkspace w;
  w.create_post("seed");
  Json old = w.theme("old-theme", "Old UNIQUE-OLD-LABEL");
  old.erase("imageRadius");
  old.erase("previewCardShadow");
  struct Case {
    std::string package;
    Json items;
    bool list_stays;
  };
  for (const Case& c : {Case{"only-old", Json::array({old}), true},
                        Case{"mixed", Json::array({old, w.theme("full-theme", "Full")}), true},
                        Case{"empty", Json::array(), false}}) {
    SCOPED_TRACE(c.package);
    const fs::path package = w.create_post(c.package);
    write_file(package / "richpost-themes.json", Json{{"items", c.items}, {"version", 1}}.dump());
    const Json saved = w.save(c.package, "# T\n\nbody");
    ASSERT_TRUE(saved.contains("ok")) << saved;
    EXPECT_EQ(fs::exists(package / "richpost-themes.json"), c.list_stays);
    if (c.list_stays) {
      EXPECT_NE(read_all(package / "richpost-themes.json").find("UNIQUE-OLD-LABEL"), std::string::npos);
    }
  }
  EXPECT_TRUE(fs::is_directory(w.themes / "full-theme"));
  EXPECT_EQ(w.child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::manuscript_package::theme_migration_headless
