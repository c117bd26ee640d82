#include "manuscript_package/theme/layout_scaffold.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "manuscript_package/theme/layout_tokens.h"
#include "manuscript_package/theme/theme_record.h"
#include "support/temp_home.h"

namespace vantor::manuscript_package::theme {
namespace {

namespace fs = std::filesystem;

std::string scaffold_test_read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void scaffold_test_write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

ino_t scaffold_test_inode(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

class RichpostLayoutScaffold : public ::testing::Test {
 protected:
  fs::path master(std::string_view role) const { return package / "masters" / (std::string(role) + ".master.html"); }

  Json ensure(const Json& manifest) {
    auto tokens = ensure_richpost_layout_scaffold(package, manifest);
    EXPECT_TRUE(tokens) << tokens.error();
    return tokens ? *tokens : Json();
  }

  // The tokens of the package's theme when nothing is customised.
  Json default_tokens() const {
    const RichpostThemeSpec theme_record = default_richpost_theme_spec();
    return normalize_richpost_layout_tokens_value(default_richpost_layout_tokens(package, theme_record), theme_record, package);
  }

  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  fs::path package = workspace / "manuscripts" / "post";
  fs::path tokens_path = package / "layout.tokens.json";
  Json manifest = {{"type", "manuscript-package"}, {"packageKind", "post"}};

  void SetUp() override { fs::create_directories(package); }
};

TEST(RichpostMasterScaffold, IsTheFixedTemplateWithEveryZone) {
  const std::string_view text = richpost_master_scaffold_text();
  EXPECT_EQ(text.size(), 2083u);
  EXPECT_TRUE(text.starts_with("<!--\nVantor richpost master scaffold.\n"));
  EXPECT_TRUE(text.ends_with("  </div>\n</div>"));
  for (const char* zone : {"background", "overlay", "decoration", "title", "body", "media", "footer"}) {
    EXPECT_NE(text.find("{{zone:" + std::string(zone) + "}}"), std::string_view::npos) << zone;
  }
}

TEST_F(RichpostLayoutScaffold, FreshPackageGetsThemeTokensAndScaffoldMasters) {
  Json tokens = ensure(manifest);

  EXPECT_EQ(tokens, default_tokens());
  EXPECT_EQ(tokens["themeId"], default_richpost_theme_spec().id);
  EXPECT_EQ(scaffold_test_read(tokens_path), dump_pretty(tokens));
  for (const char* role : {"cover", "body", "ending"}) {
    EXPECT_EQ(scaffold_test_read(master(role)), richpost_master_scaffold_text()) << role;
  }
}

TEST_F(RichpostLayoutScaffold, UnchangedFilesAreNotRewritten) {
  ensure(manifest);
  const ino_t tokens_inode = scaffold_test_inode(tokens_path);
  const ino_t body_inode = scaffold_test_inode(master("body"));

  ensure(manifest);
  EXPECT_EQ(scaffold_test_inode(tokens_path), tokens_inode);
  EXPECT_EQ(scaffold_test_inode(master("body")), body_inode);
}

TEST_F(RichpostLayoutScaffold, ChangedFilesAreReplacedWholeNotWrittenInPlace) {
  // A second name of the old file keeps the old bytes: the new file is a new file
  // renamed over the path, so a reader never sees a half-written one.
  scaffold_test_write(tokens_path, "{}");
  scaffold_test_write(master("cover"), "old");
  fs::create_hard_link(tokens_path, package / "tokens-link");
  fs::create_hard_link(master("cover"), package / "cover-link");

  Json tokens = ensure(manifest);
  EXPECT_EQ(scaffold_test_read(tokens_path), dump_pretty(tokens));
  EXPECT_EQ(scaffold_test_read(master("cover")), richpost_master_scaffold_text());
  EXPECT_EQ(scaffold_test_read(package / "tokens-link"), "{}");
  EXPECT_EQ(scaffold_test_read(package / "cover-link"), "old");
  for (const auto& entry : fs::directory_iterator(package / "masters")) {
    EXPECT_EQ(entry.path().extension(), ".html") << entry.path();  // no temporary file left behind
  }
}

TEST_F(RichpostLayoutScaffold, CustomisedTokensStayWhileEveryFramePlacementIsThere) {
  Json complete = default_tokens();
  complete["cssVars"]["--vn-accent"] = "#123456";
  complete["roleCssVars"]["cover"]["--vn-frame-left"] = "1%";
  Json no_ending_height = complete;
  no_ending_height["roleCssVars"]["ending"].erase("--vn-frame-height");

  struct Case {
    std::string name;
    Json flag;
    std::string file;
    bool kept;
  };
  for (const auto& [name, flag, file, kept] : {
           Case{"complete", true, dump_pretty(complete), true},
           Case{"ending lacks a frame height", true, dump_pretty(no_ending_height), false},
           Case{"flag given as text", "true", dump_pretty(complete), false},
           Case{"flag false", false, dump_pretty(complete), false},
           Case{"not JSON", true, "{ broken", false},
       }) {
    scaffold_test_write(tokens_path, file);
    Json with_flag = manifest;
    with_flag["richpostTokensCustomized"] = flag;
    Json tokens = ensure(with_flag);

    if (kept) {
      EXPECT_EQ(scaffold_test_read(tokens_path), file) << name;
      EXPECT_EQ(tokens["cssVars"]["--vn-accent"], "#123456") << name;
      // The result is still normalised: frames come from the theme.
      EXPECT_EQ(tokens["roleCssVars"]["cover"], default_tokens()["roleCssVars"]["cover"]) << name;
    } else {
      EXPECT_EQ(tokens, default_tokens()) << name;
      EXPECT_EQ(scaffold_test_read(tokens_path), dump_pretty(tokens)) << name;
    }
  }
}

TEST_F(RichpostLayoutScaffold, CustomisedMastersStayWhileTheyKeepTheRendererContract) {
  const std::string scaffold(richpost_master_scaffold_text());
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = scaffold;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    bool kept;
  };
  for (const auto& [name, text, kept] : {
           Case{"unchanged scaffold", scaffold, true},
           Case{"edited style rule", replaced("object-fit: cover;\n}\n</style>", "object-fit: contain;\n}\n</style>"),
                true},
           Case{"old stacked stage", replaced("<div class=\"vn-stage\">", "<div class=\"vn-stage vn-stage-stack\">"),
                false},
           Case{"frame height as minimum",
                replaced("height: var(--vn-frame-height", "min-height: var(--vn-frame-height"), false},
           Case{"no content frame attribute", replaced(" data-zone-frame=\"content\"", ""), false},
           Case{"stage rule changed",
                replaced("  width: 100%;\n  height: 100%;\n  min-height", "  width: 90%;\n  min-height"), false},
           Case{"not text", "<div data-zone-frame=\"content\">\xff\xfe</div>", false},
       }) {
    scaffold_test_write(master("body"), text);
    Json with_flag = manifest;
    with_flag["richpostMastersCustomized"] = true;
    ensure(with_flag);
    EXPECT_EQ(scaffold_test_read(master("body")), kept ? text : scaffold) << name;
  }

  scaffold_test_write(master("body"), scaffold + "<!-- mine -->");
  ensure(manifest);
  EXPECT_EQ(scaffold_test_read(master("body")), scaffold) << "without the flag every master is the scaffold";
}

TEST_F(RichpostLayoutScaffold, ThemeFilesWinOverThePackagesOwn) {
  RichpostThemeSpec ink = default_richpost_theme_spec();
  ink.id = "ink";
  ink.label = "Ink";
  ink.source = "custom";
  const fs::path theme_folder = workspace / "themes" / "ink";
  scaffold_test_write(theme_folder / "ink.json", dump_pretty(richpost_theme_spec_storage_value(ink)));
  const std::string theme_tokens =
      R"({"cssVars": {"--vn-accent": " #0a0 "}, "roleCssVars": {"body": {"--vn-frame-left": "0%"}}, "themeId": "x"})";
  scaffold_test_write(theme_folder / "layout.tokens.json", theme_tokens);
  scaffold_test_write(theme_folder / "masters" / "body.master.html", "<main>ink body</main>");

  Json themed = manifest;
  themed["richpostThemeId"] = "ink";
  themed["richpostTokensCustomized"] = true;
  scaffold_test_write(tokens_path, dump_pretty(default_tokens()));
  scaffold_test_write(master("cover"), "<p>mine</p>");

  Json tokens = ensure(themed);
  EXPECT_EQ(scaffold_test_read(tokens_path), theme_tokens);
  EXPECT_EQ(tokens["themeId"], "ink");
  EXPECT_EQ(tokens["cssVars"]["--vn-accent"], "#0a0");
  EXPECT_EQ(tokens["roleCssVars"]["body"]["--vn-frame-left"], "8.000%");
  EXPECT_EQ(scaffold_test_read(master("body")), "<main>ink body</main>");
  EXPECT_EQ(scaffold_test_read(master("cover")), richpost_master_scaffold_text());
  EXPECT_EQ(scaffold_test_read(master("ending")), richpost_master_scaffold_text());

  // The package's copies follow the theme on every call, and only a change is written.
  const ino_t copied_inode = scaffold_test_inode(tokens_path);
  ensure(themed);
  EXPECT_EQ(scaffold_test_inode(tokens_path), copied_inode);
  scaffold_test_write(tokens_path, "{}");
  scaffold_test_write(master("body"), "<main>edited</main>");
  ensure(themed);
  EXPECT_EQ(scaffold_test_read(tokens_path), theme_tokens);
  EXPECT_EQ(scaffold_test_read(master("body")), "<main>ink body</main>");
}

TEST_F(RichpostLayoutScaffold, MastersFolderThatIsAFileFailsAfterTheTokens) {
  scaffold_test_write(package / "masters", "not a folder");

  const auto tokens = ensure_richpost_layout_scaffold(package, manifest);
  ASSERT_FALSE(tokens);
  EXPECT_NE(tokens.error().message().find("os error"), std::string::npos) << tokens.error();
  EXPECT_TRUE(fs::is_regular_file(tokens_path));
  EXPECT_TRUE(fs::is_regular_file(package / "masters"));
}

}  // namespace
}  // namespace vantor::manuscript_package::theme
