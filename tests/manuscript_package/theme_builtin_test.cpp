/*
 * Checks how the built-in theme is installed into a workspace, repaired after damage and left
 * alone once the user has taken it over. Each test gets its own temporary home with an empty
 * package, installs the theme through the package path, changes files on disk and then runs the
 * installer or builds the theme catalogue again. The "source" value in the theme's configuration
 * file decides between restoring and keeping, and inode numbers show whether a file was replaced.
 * The last test follows the theme through the package state that callers read.
 */
#include "manuscript_package/theme/builtin_theme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "manuscript_package/package.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/theme/theme_store.h"
#include "package_test_files.h"
#include "support/temp_home.h"

namespace vantor::manuscript_package::theme {
namespace {

namespace fs = std::filesystem;
using namespace package_test_files;

// Paths relative to the theme folder. The tests look only at these files, so a file added to the
// installed theme has to be listed here as well.
const std::vector<std::string> kBuiltinThemeTestFiles{"assets/body.svg",   "assets/cover.svg",
                                                  "assets/ending.svg", "crossroads-mint.json",
                                                  "layout.tokens.json", "masters/body.master.html",
                                                  "masters/cover.master.html", "masters/ending.master.html"};

// Gives 0 when the file cannot be read with stat. Writing into an existing file keeps its inode,
// while putting a new file in its place changes it, so the number tells a replaced file from an
// untouched one.
ino_t builtin_theme_test_inode(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

class BuiltinThemeTest : public ::testing::Test {
 protected:
  // The constructor body runs after the members below are initialised, so the package path is
  // already set. The theme folder is not created here; the install has to do that.
  BuiltinThemeTest() { fs::create_directories(package); }

  // Missing files are left out instead of being read as empty. Comparing two of these maps
  // therefore finds a deleted file as well as a changed one.
  std::map<std::string, std::string> theme_files() {
    std::map<std::string, std::string> files;
    for (const std::string& name : kBuiltinThemeTestFiles) {
      if (fs::exists(folder / name)) files[name] = read_text(folder / name);
    }
    return files;
  }

  // Must stay the first member: the paths below are built from it in declaration order, and it is
  // destroyed last.
  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  fs::path package = workspace / "manuscripts" / "post";
  // The themes folder sits beside "manuscripts" in the workspace, so the code under test has to
  // find it from the package path alone.
  fs::path folder = workspace / "themes" / "crossroads-mint";
};

TEST_F(BuiltinThemeTest, FreshWorkspaceGetsAllEightFiles) {
  ASSERT_TRUE(ensure_bundled_richpost_themes(package));
  const auto files = theme_files();
  ASSERT_EQ(files.size(), 8u);
  for (const auto& [name, text] : files) EXPECT_TRUE(text.ends_with("\n")) << name;

  const Json config = Json::parse(files.at("crossroads-mint.json"));
  EXPECT_EQ(config, richpost_theme_spec_storage_value(builtin_richpost_theme_spec()));
  EXPECT_EQ(config["source"], "builtin");
  EXPECT_EQ(config["coverFrame"], Json({{"h", 0.792}, {"w", 0.734}, {"x", 0.139}, {"y", 0.107}}));
  // Parsing hides the layout of the text, so the two-space indent and the leading key are checked
  // on the raw file.
  EXPECT_TRUE(files.at("crossroads-mint.json").starts_with("{\n  \"accent\": \"#1f7d58\",\n"));

  // Read with the ordered type because the checks below depend on the order in which the keys were
  // written. The comparison of the dumped roleCssVars needs it too.
  const OrderedJson tokens = OrderedJson::parse(files.at("layout.tokens.json"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : tokens.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "themeId", "cssVars", "roleCssVars"}));
  ASSERT_EQ(tokens["cssVars"].size(), 28u);
  EXPECT_EQ(tokens["cssVars"].begin().key(), "--vn-page-bg");
  EXPECT_EQ(tokens["cssVars"]["--vn-page-bg"], "#f4f0ea");
  EXPECT_EQ(tokens["cssVars"]["--vn-heading-font"], config["headingFont"]);
  EXPECT_EQ(tokens["roleCssVars"].dump(),
            R"({"cover":{"--vn-zone-gap":"20px"},"body":{"--vn-zone-gap":"18px"},"ending":{"--vn-zone-gap":"16px"}})");

  for (const char* role : {"cover", "body", "ending"}) {
    const std::string master = files.at(std::string("masters/") + role + ".master.html");
    EXPECT_TRUE(master.starts_with(std::string("<!-- Vizeduvuve Vadi ") + role + " master -->\n")) << role;
    for (const char* zone : {"background", "overlay", "decoration", "title", "body", "media", "footer"}) {
      EXPECT_NE(master.find(std::string("{{zone:") + zone + "}}"), std::string::npos) << role << " " << zone;
    }
    EXPECT_NE(master.find("data-zone-frame=\"content\""), std::string::npos);
    // The glow belongs to the cover and body masters and must be absent from the ending, so the
    // two conditions are compared with each other instead of one being asserted.
    EXPECT_EQ(master.find("vn-paper-glow") != std::string::npos, std::string_view(role) != "ending") << role;
    const std::string svg = files.at(std::string("assets/") + role + ".svg");
    EXPECT_NE(svg.find(R"(width="896" height="1200" viewBox="0 0 896 1200")"), std::string::npos) << role;
  }
}

// The source is trimmed but its case matters: " custom " protects the folder, while "Custom",
// "builtin" and a file that is not JSON all lead to a full restore.
TEST_F(BuiltinThemeTest, OnlyATrimmedCustomSourceKeepsTheUsersFiles) {
  struct Case {
    std::string config;  // written over the configuration file after the first install
    bool kept;
  };
  for (const auto& [config, kept] : std::vector<Case>{{R"({"source": " custom "})", true},
                                                      {R"({"source": "Custom"})", false},
                                                      {R"({"source": "builtin"})", false},
                                                      {"not json", false}}) {
    // Clears what the previous case left behind. Without it, a folder marked custom would be kept
    // and the next install would not start from the built-in files.
    fs::remove_all(folder);
    ASSERT_TRUE(ensure_bundled_richpost_themes(package));
    // Taken before the three changes below (configuration overwritten, master deleted, tokens
    // edited), so it is the state a restore has to reach again.
    const auto installed = theme_files();
    write_text(folder / "crossroads-mint.json", config);
    fs::remove(folder / "masters" / "cover.master.html");
    write_text(folder / "layout.tokens.json", "{\"edited\": true}");

    // Called for its effect on the folder; the catalogue it returns is not needed.
    richpost_theme_catalog_for_package(package);
    // In the kept case even the deleted master must not come back, because a theme the user owns
    // is not completed.
    if (kept) {
      EXPECT_FALSE(fs::exists(folder / "masters" / "cover.master.html")) << config;
      EXPECT_EQ(read_text(folder / "layout.tokens.json"), "{\"edited\": true}") << config;
      EXPECT_EQ(read_text(folder / "crossroads-mint.json"), config);
    } else {
      EXPECT_EQ(theme_files(), installed) << config;
    }
  }
}

// The configuration is not read again while it stands as last installed; an edit in
// place that keeps its length must still be seen as the user taking the theme over.
TEST_F(BuiltinThemeTest, ConfigTakenOverInPlaceIsSeenOnTheNextBuild) {
  ASSERT_TRUE(ensure_bundled_richpost_themes(package));
  richpost_theme_catalog_for_package(package);
  std::string config = read_text(folder / "crossroads-mint.json");
  const auto at = config.find("\"source\": \"builtin\"");
  ASSERT_NE(at, std::string::npos);
  // "builtin" and " custom" with its leading space both have seven characters, so the file keeps
  // its length. The space is trimmed when the source is read.
  config.replace(at, std::string_view("\"source\": \"builtin\"").size(), "\"source\": \" custom\"");
  {
    // Opened for reading and writing, the file is not truncated and keeps its inode. The block
    // closes the stream, so the bytes are on disk before the file is read back.
    std::fstream in_place(folder / "crossroads-mint.json", std::ios::in | std::ios::out | std::ios::binary);
    in_place.seekp(0);
    in_place << config;
  }
  ASSERT_EQ(read_text(folder / "crossroads-mint.json"), config);
  write_text(folder / "layout.tokens.json", "{\"edited\": true}");

  // Size and inode are the same as after the install, so neither can reveal the edit. If it were
  // missed, the edited tokens would be overwritten here.
  richpost_theme_catalog_for_package(package);
  EXPECT_EQ(read_text(folder / "layout.tokens.json"), "{\"edited\": true}");
  EXPECT_EQ(read_text(folder / "crossroads-mint.json"), config);
}

TEST_F(BuiltinThemeTest, UnchangedFilesAreNotRewritten) {
  ASSERT_TRUE(ensure_bundled_richpost_themes(package));
  std::map<std::string, ino_t> inodes;
  for (const std::string& name : kBuiltinThemeTestFiles) inodes[name] = builtin_theme_test_inode(folder / name);
  write_text(folder / "assets" / "body.svg", "<svg/>");
  // The write above goes into the existing file, so this inode belongs to the damaged copy. A
  // different one later shows that the repair puts a new file in place, which is what makes equal
  // inodes meaningful for the other files.
  const ino_t edited = builtin_theme_test_inode(folder / "assets" / "body.svg");

  ASSERT_TRUE(ensure_bundled_richpost_themes(package));
  richpost_theme_catalog_for_package(package);
  for (const std::string& name : kBuiltinThemeTestFiles) {
    if (name == "assets/body.svg") {
      EXPECT_NE(builtin_theme_test_inode(folder / name), edited);
    } else {
      EXPECT_EQ(builtin_theme_test_inode(folder / name), inodes[name]) << name;
    }
  }

  // A file changed in place to other bytes of the same length is found out and restored.
  const std::string tokens = read_text(folder / "layout.tokens.json");
  {
    std::fstream in_place(folder / "layout.tokens.json", std::ios::in | std::ios::out | std::ios::binary);
    in_place.seekp(0);
    // Overwrites the first eight bytes only, so the length does not change.
    in_place << std::string(8, 'x');
  }
  // Makes sure the damage took effect; otherwise the final comparison would pass without any
  // repair.
  ASSERT_NE(read_text(folder / "layout.tokens.json"), tokens);
  ASSERT_TRUE(ensure_bundled_richpost_themes(package));
  EXPECT_EQ(read_text(folder / "layout.tokens.json"), tokens);
}

// The test never calls the installer itself: asking for the package state must put all eight files
// in place. The manifest's theme id has spaces around it to show that it is trimmed before the
// lookup.
TEST_F(BuiltinThemeTest, PackageStateOfAPostListsAndChoosesTheBuiltinTheme) {
  ASSERT_TRUE(create_manuscript_package(package, "Hello", "post", "T"));
  Json manifest = read_json(package / "manifest.json");
  manifest["richpostThemeId"] = " crossroads-mint ";
  write_json(package / "manifest.json", manifest);

  auto state = get_manuscript_package_state(package);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ((*state)["richpostTheme"],
            Json({{"description", builtin_richpost_theme_spec().description},
                  {"id", "crossroads-mint"},
                  {"label", "薄荷清透"},
                  {"source", "builtin"}}));
  // The root is the theme's folder in the workspace, not a folder inside the package.
  EXPECT_EQ((*state)["richpostThemeRoot"], folder.string());
  ASSERT_EQ((*state)["richpostThemeCatalog"].size(), 1u);
  EXPECT_EQ((*state)["richpostThemeCatalog"][0]["accentColor"], "#1f7d58");
  EXPECT_EQ(theme_files().size(), 8u);
  for (const auto& master : (*state)["richpostThemeMasters"]) EXPECT_NE(master["file"], nullptr) << master.dump();

  // The user's copy of the theme is chosen as it stands once it is theirs.
  RichpostThemeSpec own = builtin_richpost_theme_spec();
  own.label = "Mint, mine";
  own.source = "custom";
  // Replaces the installed configuration with a complete record marked custom. The lookup must
  // then return the changed label as well, which it would not if the built-in theme were restored
  // or answered from memory.
  write_json(folder / "crossroads-mint.json", richpost_theme_spec_storage_value(own));
  EXPECT_EQ(richpost_theme_spec_from_manifest(package, manifest), own);
}

}  // namespace
}  // namespace vantor::manuscript_package::theme
