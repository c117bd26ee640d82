#include "helpers/manuscript_package_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::helpers {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PackageEntryNames, RefuseAnythingThatLeavesThePackage) {
  EXPECT_EQ(normalize_package_entry_name("a/b.json"), "a/b.json");
  EXPECT_EQ(normalize_package_entry_name("a\\b"), "a/b");
  EXPECT_EQ(normalize_package_entry_name("my file.md"), "my file.md");
  for (std::string_view bad : {"", "/a", "a//b", "a/", "./a", "a/../b", "..", "..\\x"}) {
    EXPECT_FALSE(normalize_package_entry_name(bad)) << bad;
  }
  testing::TempHome home;
  EXPECT_EQ(write_package_text_entry(home.root(), "../escape.md", "x").error().message(), "Invalid package entry");
  EXPECT_EQ(write_package_json_entry(home.root(), "/abs.json", Json::object()).error().message(), "Invalid package entry");
  EXPECT_FALSE(fs::exists(home.root().parent_path() / "escape.md"));
  ASSERT_TRUE(write_package_json_entry(home.root() / "pkg", "data/side.json", Json{{"a", 1}}));
  EXPECT_EQ(read_package_json_entry_or(home.root() / "pkg", "data/side.json", nullptr), Json({{"a", 1}}));
  EXPECT_EQ(read_package_json_entry_or(home.root() / "pkg", "missing.json", "fallback"), "fallback");
}

TEST(ManuscriptPaths, StayInsideTheManuscriptsFolder) {
  testing::TempHome home;
  store::AppStore store;
  store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
  store.active_space_id = "default";
  AppState state(home.root() / "cfg" / "vantor-state.json", std::move(store));
  const fs::path manuscripts = home.root() / "ws" / "manuscripts";

  EXPECT_EQ(*resolve_manuscript_path(state, ""), manuscripts);
  EXPECT_EQ(*resolve_manuscript_path(state, "a\\b.md"), manuscripts / "a/b.md");
  EXPECT_EQ(*resolve_manuscript_path(state, (manuscripts / "x.md").string()), manuscripts / "x.md");
  for (std::string bad : {std::string("a/../../x"), std::string("../x"), (home.root() / "other.md").string(),
                          (manuscripts / ".." / "x.md").string()}) {
    EXPECT_EQ(resolve_manuscript_path(state, bad).error().message(), "Path is outside manuscripts root") << bad;
  }
}

TEST(PackageManifest, GivesKindAndEntryDocument) {
  testing::TempHome home;
  const fs::path pkg = home.root() / "ws" / "manuscripts" / "sub" / "pkg";
  write(pkg / "manifest.json", R"({"packageKind":" Video "})");
  EXPECT_EQ(get_package_kind_from_manifest(pkg), "video");
  EXPECT_EQ(package_entry_path(pkg, std::nullopt), pkg / "script.md");
  EXPECT_EQ(package_entry_path(pkg, Json{{"entry", "../x.md"}}), pkg / "script.md");
  EXPECT_EQ(package_entry_path(pkg, Json{{"entry", "doc/main.md"}}), pkg / "doc/main.md");
  write(pkg / "manifest.json", R"({"kind":"longform"})");
  EXPECT_FALSE(get_package_kind_from_manifest(pkg));
  EXPECT_EQ(package_entry_path(pkg, std::nullopt), pkg / "content.md");

  EXPECT_EQ(package_workspace_root_path(pkg), home.root() / "ws");
  EXPECT_EQ(package_workspace_root_path(pkg / "content.md"), home.root() / "ws");
  EXPECT_EQ(package_richpost_theme_master_path(pkg, "t1", "cover"),
            home.root() / "ws" / "themes" / "t1" / "masters" / "cover.master.html");
  EXPECT_EQ(package_workspace_root_path(home.root() / "x" / "y"), home.root());
}

// The workspace of a path: a folder named "manuscripts" ends the walk at itself only
// when it is a folder; below such a folder the answer is its parent either way.
TEST(PackageManifest, WorkspaceRootOfFoldersAndFiles) {
  testing::TempHome home;
  const fs::path root = home.root();
  fs::create_directories(root / "a" / "manuscripts" / "manuscripts");
  fs::create_directories(root / "b" / "manuscripts" / "pkg");
  write(root / "c" / "manuscripts" / "x", "file");
  write(root / "d" / "manuscripts", "file");
  struct Case {
    fs::path path;
    fs::path workspace;
  };
  for (const auto& [path, workspace] : std::vector<Case>{
           {root / "a" / "manuscripts" / "manuscripts", root / "a" / "manuscripts"},
           {root / "a" / "manuscripts", root / "a"},
           {root / "b" / "manuscripts" / "pkg", root / "b"},
           {root / "b" / "manuscripts" / "pkg" / "missing" / "deeper", root / "b"},
           {root / "b" / "manuscripts" / "pkg/", root / "b"},
           {root / "c" / "manuscripts" / "x", root / "c"},
           {root / "d" / "manuscripts", root},
           {root / "e" / "manuscripts", root},
           {root / "f" / "g", root},
           {fs::path("manuscripts") / "pkg", fs::path()},
       }) {
    EXPECT_EQ(package_workspace_root_path(path), workspace) << path;
  }
}

TEST(PackageValues, ParseIntegersAndFileUrls) {
  struct Case {
    Json value;
    std::optional<std::int64_t> number;
  };
  for (const auto& c : {Case{1700000000000, 1700000000000}, Case{"1700000000000", 1700000000000},
                        Case{" +5 ", 5}, Case{"1.5", std::nullopt}, Case{"abc", std::nullopt},
                        Case{"", std::nullopt}, Case{1.5, std::nullopt},
                        Case{18446744073709551615ull, std::nullopt}, Case{nullptr, std::nullopt}}) {
    EXPECT_EQ(parse_optional_i64_from_value(c.value), c.number) << c.value.dump();
  }
  EXPECT_EQ(file_url_for_path("/Users/a/b c.png"), "file:///Users/a/b%20c.png");
  EXPECT_EQ(file_url_for_path("C:\\x\\y.png"), "file:///C:/x/y.png");
  EXPECT_EQ(file_url_for_path("images/a.png"), "file://images/a.png");

  testing::TempHome home;
  std::string long_text(8190, 'a');
  long_text += "你";  // cut at the limit
  write(home.root() / "long.md", long_text);
  const std::string prefix = read_text_prefix(home.root() / "long.md");
  EXPECT_TRUE(prefix.ends_with("\xEF\xBF\xBD"));
  EXPECT_EQ(read_text_prefix(home.root() / "missing.md"), "");
}

}  // namespace
}  // namespace vantor::helpers
