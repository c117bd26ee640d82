#include "manuscript_package/theme/theme_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "manuscript_package/theme/builtin_theme.h"
#include "package_test_files.h"
#include "support/temp_home.h"

namespace vantor::manuscript_package::theme {
namespace {

namespace fs = std::filesystem;
using namespace package_test_files;

RichpostThemeSpec theme_store_test_spec(std::string id, std::string label) {
  RichpostThemeSpec theme_record = default_richpost_theme_spec();
  theme_record.id = std::move(id);
  theme_record.label = std::move(label);
  theme_record.source = "builtin";
  return theme_record;
}

std::vector<std::string> theme_store_test_ids(const std::vector<RichpostThemeSpec>& specs) {
  std::vector<std::string> ids;
  for (const RichpostThemeSpec& theme_record : specs) ids.push_back(theme_record.id);
  return ids;
}

class ThemeStoreTest : public ::testing::Test {
 protected:
  ThemeStoreTest() { fs::create_directories(package); }

  void write_theme_folder(const fs::path& folder, const std::string& config_name, const RichpostThemeSpec& theme_record) {
    write_json(folder / config_name, richpost_theme_spec_storage_value(theme_record));
  }

  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  fs::path themes = workspace / "themes";
  fs::path package = workspace / "manuscripts" / "post";
};

TEST_F(ThemeStoreTest, CatalogOfFreshWorkspaceHoldsOnlyTheBuiltinTheme) {
  EXPECT_TRUE(richpost_theme_catalog_for_package(std::nullopt).empty());
  EXPECT_FALSE(fs::exists(themes));

  const auto catalog = richpost_theme_catalog_for_package(package);
  ASSERT_EQ(catalog.size(), 1u);
  EXPECT_EQ(catalog[0], builtin_richpost_theme_spec());
  EXPECT_EQ(catalog[0].source, "builtin");
  EXPECT_EQ(catalog[0].label, "薄荷清透");
}

// Inside one scope the catalog is read once; a theme written by hand in between is
// seen by the next scope, and one written through the store at once.
TEST_F(ThemeStoreTest, CatalogReadOnceKeepsItsThemesOnlyWhileTheScopeLasts) {
  const auto has = [](const std::vector<RichpostThemeSpec>& catalog, const std::string& id) {
    const auto ids = theme_store_test_ids(catalog);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  {
    const ThemeCatalogReadOnce scope;
    EXPECT_EQ(richpost_theme_catalog_for_package(package).size(), 1u);
    write_theme_folder(themes / "dawn", "dawn.json", theme_store_test_spec("dawn", "Dawn"));
    EXPECT_FALSE(has(richpost_theme_catalog_for_package(package), "dawn"));
  }
  EXPECT_TRUE(has(richpost_theme_catalog_for_package(package), "dawn"));
  {
    const ThemeCatalogReadOnce scope;
    EXPECT_FALSE(has(richpost_theme_catalog_for_package(package), "dusk"));
    ASSERT_TRUE(write_custom_richpost_theme_specs(package, {theme_store_test_spec("dusk", "Dusk")}));
    EXPECT_TRUE(has(richpost_theme_catalog_for_package(package), "dusk"));
  }
}

TEST_F(ThemeStoreTest, MigrationPicksAnUnusedId) {
  struct Case {
    std::string id;
    std::vector<std::string> existing;
    std::string expected;
  };
  for (const auto& [id, existing, expected] : std::vector<Case>{{"a", {"a", "a-2"}, "a-3"},
                                                                {"a", {"a"}, "a-2"},
                                                                {"a ", {"a "}, "a"},
                                                                {" b ", {"a"}, " b "}}) {
    std::vector<RichpostThemeSpec> specs;
    for (const std::string& taken : existing) specs.push_back(theme_store_test_spec(taken, "L"));
    auto migrated = migrate_legacy_richpost_theme_spec(package, theme_store_test_spec(id, "L"), specs);
    ASSERT_TRUE(migrated.has_value()) << migrated.error();
    EXPECT_EQ(migrated->id, expected) << "'" << id << "'";
    EXPECT_EQ(migrated->source, "custom");
  }
}

TEST_F(ThemeStoreTest, MigrationCopiesBackgroundsFoundInsideTheWorkspaceOnly) {
  write_text(workspace / "img" / "plain", "PNGBYTES");
  write_text(package / "local.jpg", "JPEGBYTES");
  write_text(home.root() / "secret.png", "SECRET");
  fs::create_directories(workspace / "links");
  fs::create_symlink(home.root() / "secret.png", workspace / "links" / "escape.png");

  RichpostThemeSpec legacy = theme_store_test_spec("My Theme", "Mine");
  legacy.cover_background_path = "img/plain";
  legacy.body_background_path = "local.jpg";
  legacy.ending_background_path = "../secret.png";
  auto migrated = migrate_legacy_richpost_theme_spec(package, legacy, {});
  ASSERT_TRUE(migrated.has_value()) << migrated.error();

  const std::string prefix = "themes/my-theme/assets/";
  ASSERT_TRUE(migrated->cover_background_path.starts_with(prefix)) << migrated->cover_background_path;
  EXPECT_TRUE(migrated->cover_background_path.ends_with("-my-theme-cover.png"));
  EXPECT_EQ(read_text(workspace / migrated->cover_background_path), "PNGBYTES");
  ASSERT_TRUE(migrated->body_background_path.ends_with("-my-theme-body.jpg")) << migrated->body_background_path;
  EXPECT_EQ(read_text(workspace / migrated->body_background_path), "JPEGBYTES");
  EXPECT_EQ(migrated->ending_background_path, "../secret.png");
  EXPECT_EQ(entry_names(themes / "my-theme" / "assets").size(), 2u);

  legacy.cover_background_path = "links/escape.png";
  legacy.body_background_path = "missing.png";
  legacy.ending_background_path = "";
  migrated = migrate_legacy_richpost_theme_spec(package, legacy, {});
  ASSERT_TRUE(migrated.has_value());
  EXPECT_EQ(migrated->cover_background_path, "links/escape.png");
  EXPECT_EQ(migrated->body_background_path, "missing.png");
  EXPECT_EQ(entry_names(themes / "my-theme" / "assets").size(), 2u);
}

TEST_F(ThemeStoreTest, BackgroundPathsResolveOnlyInsideWorkspaceThenPackage) {
  write_text(workspace / "bg" / "a.png", "W");
  write_text(package / "bg" / "a.png", "P");
  write_text(package / "bg" / "only-package.png", "P");
  write_text(home.root() / "outside.png", "O");
  fs::create_symlink(home.root() / "outside.png", workspace / "bg" / "link.png");
  struct Case {
    std::string stored;
    std::optional<fs::path> expected;
  };
  for (const auto& [stored, expected] :
       std::vector<Case>{{"bg/a.png", workspace / "bg" / "a.png"},
                         {"bg\\.\\a.png", workspace / "bg" / "a.png"},
                         {"bg/only-package.png", package / "bg" / "only-package.png"},
                         {"../outside.png", std::nullopt},
                         {"bg/../../outside.png", std::nullopt},
                         {(home.root() / "outside.png").string(), std::nullopt},
                         {"/bg/a.png", std::nullopt},
                         {"bg/link.png", std::nullopt},
                         {"bg", std::nullopt},
                         {"  ", std::nullopt}}) {
    EXPECT_EQ(resolve_richpost_theme_background_absolute_path(package, stored), expected) << stored;
  }
}

TEST_F(ThemeStoreTest, ConfigurationFileIsFoundByCleanedNameTheOlderNameOrContent) {
  const RichpostThemeSpec theme_record = theme_store_test_spec("x", "X");
  write_theme_folder(themes / "My Theme", "theme.json", theme_record);
  write_theme_folder(themes / "notes", "notes-file.json", theme_record);
  write_text(themes / "broken" / "broken.json", "{");
  write_json(themes / "junk" / "other.json", Json{{"id", "x"}});
  write_theme_folder(themes / "both", "both.json", theme_store_test_spec("first", "F"));
  write_theme_folder(themes / "both", "theme.json", theme_record);

  EXPECT_EQ(resolve_richpost_theme_config_path_in_root(themes / "My Theme"), themes / "My Theme" / "theme.json");
  EXPECT_EQ(resolve_richpost_theme_config_path_in_root(themes / "notes"), themes / "notes" / "notes-file.json");
  EXPECT_EQ(resolve_richpost_theme_config_path_in_root(themes / "broken"), themes / "broken" / "broken.json");
  EXPECT_EQ(resolve_richpost_theme_config_path_in_root(themes / "junk"), std::nullopt);
  EXPECT_EQ(resolve_richpost_theme_config_path_in_root(themes / "both"), themes / "both" / "both.json");

  // The same id in two folders: both are listed, sorted by label, then id.
  const auto specs = read_custom_richpost_theme_specs_from_dirs(package);
  EXPECT_EQ(theme_store_test_ids(specs), (std::vector<std::string>{"first", "x", "x"}));
}

TEST_F(ThemeStoreTest, ReadersRejectBlankIdsAndLabelsAndDefaultTheSource) {
  RichpostThemeSpec blank_source = theme_store_test_spec("a", "A");
  blank_source.source = "  ";
  write_json(themes / "a" / "a.json", richpost_theme_spec_storage_value(blank_source));
  EXPECT_EQ(read_richpost_theme_spec_from_config_path(themes / "a" / "a.json")->source, "custom");
  write_json(themes / "b" / "b.json", richpost_theme_spec_storage_value(theme_store_test_spec("b", " ")));
  EXPECT_EQ(read_richpost_theme_spec_from_config_path(themes / "b" / "b.json"), std::nullopt);

  const fs::path list = package / "richpost-themes.json";
  write_json(list, Json{{"items",
                         {richpost_theme_spec_storage_value(theme_store_test_spec("one", "One")), Json{{"id", "half"}},
                          richpost_theme_spec_storage_value(theme_store_test_spec(" ", "Blank")),
                          richpost_theme_spec_storage_value(theme_store_test_spec("two", "Two"))}}});
  const auto specs = read_richpost_theme_specs_from_path(list);
  EXPECT_EQ(theme_store_test_ids(specs), (std::vector<std::string>{"one", "two"}));
  for (const auto& theme_record : specs) EXPECT_EQ(theme_record.source, "custom");
  write_json(list, Json{{"items", "none"}});
  EXPECT_TRUE(read_richpost_theme_specs_from_path(list).empty());
  EXPECT_TRUE(read_richpost_theme_specs_from_path(package / "missing.json").empty());
}

TEST_F(ThemeStoreTest, LegacyListsMigrateOnceIntoThemeFolders) {
  write_text(workspace / "img" / "c.png", "C");
  RichpostThemeSpec with_background = theme_store_test_spec("alpha", "Alpha");
  with_background.cover_background_path = "img/c.png";
  const Json workspace_list{{"items",
                             {richpost_theme_spec_storage_value(with_background),
                              richpost_theme_spec_storage_value(theme_store_test_spec("beta", "Beta"))}},
                            {"version", 1}};
  write_json(themes / "richpost-themes.json", workspace_list);
  write_json(package / "richpost-themes.json",
             Json{{"items", {richpost_theme_spec_storage_value(theme_store_test_spec("alpha", "Other alpha"))}}});

  const auto catalog = richpost_theme_catalog_for_package(package);
  // The package list came first and took "alpha"; the workspace's alpha is skipped.
  EXPECT_EQ(theme_store_test_ids(catalog), (std::vector<std::string>{"beta", "alpha", "crossroads-mint"}));
  for (const auto& theme_record : catalog) {
    if (theme_record.id != kBuiltinRichpostThemeId) {
      EXPECT_EQ(theme_record.source, "custom") << theme_record.id;
    }
  }
  EXPECT_FALSE(fs::exists(package / "richpost-themes.json"));
  EXPECT_EQ(read_json(themes / "richpost-themes.json"), workspace_list);
  const Json index = read_json(themes / "index.json");
  EXPECT_EQ(index["version"], 2);
  ASSERT_EQ(index["items"].size(), 3u);
  EXPECT_EQ(index["items"][0], Json({{"description", ""}, {"id", "beta"}, {"label", "Beta"}, {"source", "custom"}}));
  EXPECT_TRUE(fs::is_regular_file(themes / "alpha" / "alpha.json"));

  // A second build finds every id present and changes nothing.
  const auto before = fs::last_write_time(themes / "index.json");
  EXPECT_EQ(theme_store_test_ids(richpost_theme_catalog_for_package(package)), theme_store_test_ids(catalog));
  EXPECT_EQ(fs::last_write_time(themes / "index.json"), before);

  // A removed theme that the workspace list still names comes back.
  fs::remove_all(themes / "beta");
  EXPECT_EQ(richpost_theme_catalog_for_package(package).size(), 3u);
  EXPECT_TRUE(fs::exists(themes / "beta" / "beta.json"));
}

TEST_F(ThemeStoreTest, PackageThemesFolderMovesIntoTheWorkspaceAndKeepsWhatItCannotCarry) {
  const fs::path old_themes = package / "themes";
  write_theme_folder(old_themes / "Fancy", "theme.json", theme_store_test_spec("fancy", "Fancy"));
  write_text(old_themes / "Fancy" / "masters" / "cover.master.html", "<p>cover</p>");
  write_text(old_themes / "Fancy" / "assets" / "bg.png", "BG");
  write_text(old_themes / "Fancy" / "layout.tokens.json", "{}");
  write_text(old_themes / "sketches" / "idea.txt", "keep me");
  write_text(old_themes / "readme.txt", "keep me too");
  write_text(old_themes / "richpost-theme-template.md", "# template");

  const auto catalog = richpost_theme_catalog_for_package(package);
  EXPECT_EQ(theme_store_test_ids(catalog), (std::vector<std::string>{"fancy", "crossroads-mint"}));
  EXPECT_EQ(catalog[0].source, "custom");
  EXPECT_EQ(read_text(themes / "fancy" / "masters" / "cover.master.html"), "<p>cover</p>");
  EXPECT_EQ(read_text(themes / "fancy" / "assets" / "bg.png"), "BG");
  EXPECT_EQ(read_text(themes / "fancy" / "layout.tokens.json"), "{}");
  EXPECT_TRUE(fs::exists(themes / "fancy" / "fancy.json"));
  EXPECT_EQ(read_text(themes / "richpost-theme-template.md"), "# template");
  // What was carried over is gone from the package; the rest stays.
  EXPECT_EQ(entry_names(old_themes), (std::vector<std::string>{"readme.txt", "sketches"}));
  EXPECT_EQ(read_text(old_themes / "sketches" / "idea.txt"), "keep me");
  // The package legacy list written on the way is consumed by the same build.
  EXPECT_FALSE(fs::exists(package / "richpost-themes.json"));
}

TEST_F(ThemeStoreTest, WritingTheListCarriesHandMadeFoldersOverBeforeRemovingThem) {
  write_theme_folder(themes / "My Theme", "theme.json", theme_store_test_spec("my-theme", "Mine"));
  write_text(themes / "My Theme" / "masters" / "body.master.html", "<p>body</p>");
  write_text(themes / "My Theme" / "layout.tokens.json", R"({"version":1})");
  write_text(themes / "scraps" / "note.md", "not a theme");
  write_text(themes / "loose.txt", "a file");
  RichpostThemeSpec pinned = theme_store_test_spec("pinned", "Pinned");
  pinned.cover_background_path = "themes/Pinned Folder/assets/bg.png";
  write_theme_folder(themes / "Pinned Folder", "theme.json", pinned);
  write_text(themes / "Pinned Folder" / "assets" / "bg.png", "BG");

  auto specs = read_custom_richpost_theme_specs_from_dirs(package);
  ASSERT_EQ(theme_store_test_ids(specs), (std::vector<std::string>{"my-theme", "pinned"}));
  ASSERT_TRUE(write_custom_richpost_theme_specs(package, specs));

  EXPECT_FALSE(fs::exists(themes / "My Theme"));
  EXPECT_EQ(read_text(themes / "my-theme" / "masters" / "body.master.html"), "<p>body</p>");
  EXPECT_EQ(read_text(themes / "my-theme" / "layout.tokens.json"), R"({"version":1})");
  // A folder holding no theme, and one whose background still lies in it, stay.
  EXPECT_EQ(read_text(themes / "scraps" / "note.md"), "not a theme");
  EXPECT_TRUE(fs::exists(themes / "Pinned Folder" / "assets" / "bg.png"));
  EXPECT_TRUE(fs::exists(themes / "loose.txt"));
  EXPECT_TRUE(fs::exists(themes / kBuiltinRichpostThemeId / "crossroads-mint.json"));

  const Json legacy = read_json(package / "richpost-themes.json");
  EXPECT_EQ(legacy["version"], 1);
  EXPECT_EQ(legacy["items"].size(), 2u);
}

TEST_F(ThemeStoreTest, WritingTheListMovesTheOlderConfigurationName) {
  write_theme_folder(themes / "t", "theme.json", theme_store_test_spec("t", "T"));
  ASSERT_TRUE(write_custom_richpost_theme_specs(package, {theme_store_test_spec("t", "T")}));
  EXPECT_FALSE(fs::exists(themes / "t" / "theme.json"));
  EXPECT_EQ(read_json(themes / "t" / "t.json"), richpost_theme_spec_storage_value(theme_store_test_spec("t", "T")));
}

TEST_F(ThemeStoreTest, ThemeChoiceFallsFromIdToSnapshotToDefault) {
  RichpostThemeSpec snapshot = theme_store_test_spec("snap", "Snap");
  snapshot.source = "";
  const Json snapshot_value = richpost_theme_spec_storage_value(snapshot);
  RichpostThemeSpec blank_label = snapshot;
  blank_label.label = " ";
  struct Case {
    Json manifest;
    std::string id;
    std::string source;
  };
  for (const auto& [manifest, id, source] : std::vector<Case>{
           {Json{{"richpostThemeId", " crossroads-mint "}, {"richpostThemeSnapshot", snapshot_value}},
            "crossroads-mint", "builtin"},
           {Json{{"richpostThemeId", "gone"}, {"richpostThemeSnapshot", snapshot_value}}, "snap", "custom"},
           {Json{{"richpostThemeId", "gone"}}, "default", "default"},
           {Json{{"richpostThemeSnapshot", richpost_theme_spec_storage_value(blank_label)}}, "default", "default"},
           {Json::array(), "default", "default"}}) {
    const RichpostThemeSpec chosen = richpost_theme_spec_from_manifest(package, manifest);
    EXPECT_EQ(chosen.id, id) << manifest.dump();
    EXPECT_EQ(chosen.source, source) << manifest.dump();
  }
  const Json state = richpost_theme_state_value(std::nullopt, Json{{"richpostThemeSnapshot", snapshot_value}});
  EXPECT_EQ(state, Json({{"description", ""}, {"id", "snap"}, {"label", "Snap"}, {"source", "custom"}}));
  EXPECT_EQ(richpost_theme_state_value(std::nullopt, Json::object())["id"], "default");
}

TEST_F(ThemeStoreTest, CatalogValueAddsANewSnapshotInLabelOrder) {
  const Json added = richpost_theme_catalog_value_for_manifest(
      package, Json{{"richpostThemeSnapshot", richpost_theme_spec_storage_value(theme_store_test_spec("z", "A"))}});
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["id"], "z");
  EXPECT_EQ(added[0]["textColor"], "#111111");
  EXPECT_EQ(added[1]["id"], "crossroads-mint");

  RichpostThemeSpec same_id = theme_store_test_spec("crossroads-mint", "Changed");
  const Json kept = richpost_theme_catalog_value_for_manifest(
      package, Json{{"richpostThemeSnapshot", richpost_theme_spec_storage_value(same_id)}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["label"], "薄荷清透");
  EXPECT_EQ(richpost_theme_catalog_value_for_manifest(std::nullopt, Json::object()), Json::array());
}

TEST_F(ThemeStoreTest, LookupsCleanNamesAndNeedExistingFiles) {
  write_text(themes / "my-theme" / "masters" / "cover-page.master.html", "m");
  write_text(themes / "theme" / "layout.tokens.json", "{}");
  EXPECT_EQ(richpost_theme_root_master_path_for_theme(package, "My Theme", " Cover Page "),
            themes / "my-theme" / "masters" / "cover-page.master.html");
  EXPECT_EQ(richpost_theme_root_master_path_for_theme(package, "my-theme", "封面"), std::nullopt);
  EXPECT_EQ(richpost_theme_root_master_path_for_theme(package, "my-theme", "body"), std::nullopt);
  EXPECT_EQ(richpost_theme_root_tokens_path_for_theme(package, "主题"), themes / "theme" / "layout.tokens.json");
  EXPECT_EQ(richpost_theme_root_tokens_path_for_theme(package, "my-theme"), std::nullopt);
  EXPECT_EQ(richpost_theme_background_storage_dir(package, "../Up"), themes / "up" / "assets");
}

TEST_F(ThemeStoreTest, CopiesReplaceFilesAndKeepOthers) {
  EXPECT_TRUE(copy_if_exists(package / "missing", package / "copy"));
  EXPECT_FALSE(fs::exists(package / "copy"));
  EXPECT_TRUE(copy_dir_contents_if_exists(package / "missing", package / "copy"));
  EXPECT_FALSE(fs::exists(package / "copy"));

  write_text(package / "src" / "a.bin", std::string("A\0B", 3));
  write_text(package / "src" / "deep" / "b.txt", "new");
  write_text(package / "dst" / "deep" / "b.txt", "old");
  write_text(package / "dst" / "c.txt", "other");
  ASSERT_TRUE(copy_dir_contents_if_exists(package / "src", package / "dst"));
  EXPECT_EQ(read_text(package / "dst" / "a.bin"), std::string("A\0B", 3));
  EXPECT_EQ(read_text(package / "dst" / "deep" / "b.txt"), "new");
  EXPECT_EQ(read_text(package / "dst" / "c.txt"), "other");
}

// Packages of one workspace that each carry a theme "x" of their own: built at once,
// every theme must still end in a folder of its own.
TEST_F(ThemeStoreTest, ConcurrentCatalogBuildsKeepEveryMigratedTheme) {
  constexpr int kPackages = 4;
  std::vector<fs::path> packages;
  for (int index = 0; index < kPackages; ++index) {
    packages.push_back(workspace / "manuscripts" / ("p" + std::to_string(index)));
    write_theme_folder(packages.back() / "themes" / "x", "x.json",
                       theme_store_test_spec("x", "X" + std::to_string(index)));
  }
  std::vector<std::thread> threads;
  for (const fs::path& folder : packages) {
    threads.emplace_back([folder] { richpost_theme_catalog_for_package(folder); });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> labels;
  for (const auto& theme_record : read_custom_richpost_theme_specs_from_dirs(package)) labels.push_back(theme_record.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"X0", "X1", "X2", "X3", "薄荷清透"}));
}

}  // namespace
}  // namespace vantor::manuscript_package::theme
