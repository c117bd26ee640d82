// Saves and reads driven through the headless program with real files: what a save's
// metadata and a manuscript path may reach.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_headless_workspace.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using vantor::testing::HeadlessChild;
using vantor::testing::TempHome;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A home whose settings name `workspace`; the manuscripts folder is made.
Json invoke(HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}});
}

// A whole theme as a manifest snapshot stores it, its colours and fonts given.
Json theme_snapshot(const Json& overrides) {
  const Json frame{{"x", 0.1}, {"y", 0.1}, {"w", 0.8}, {"h", 0.8}};
  Json theme{{"id", "snap-theme"},
             {"label", "Snap"},
             {"description", ""},
             {"shellBg", "#fff"},
             {"previewCardBg", "#fff"},
             {"previewCardBorder", "#eee"},
             {"previewCardShadow", "0 1px 2px rgba(0,0,0,.1)"},
             {"pageBg", "#fff"},
             {"surfaceBg", "#fff"},
             {"surfaceBorder", "#eee"},
             {"surfaceShadow", "none"},
             {"surfaceRadius", "4px"},
             {"imageRadius", "4px"},
             {"headingColor", "#111"},
             {"bodyColor", "#222"},
             {"text", "#111"},
             {"muted", "#666"},
             {"accent", "#c00"},
             {"headingFont", "\"Noto Serif SC\", serif"},
             {"bodyFont", "sans-serif"},
             {"coverFrame", frame},
             {"bodyFrame", frame},
             {"endingFrame", frame},
             {"coverBackgroundPath", ""},
             {"bodyBackgroundPath", ""},
             {"endingBackgroundPath", ""},
             {"source", "custom"}};
  theme.update(overrides);
  return theme;
}

// Theme values that would close the <style> element, end a declaration or load a
// remote file are dropped from the rendered preview and pages; valid values of the
// same theme still show.
TEST(ManuscriptsGuardHeadless, ThemeValuesFromSaveMetadataCannotInjectIntoRichPostHtml) {
  TempHome home;
  const fs::path workspace = vantor::testing::prepare_manuscripts_workspace(home);
  HeadlessChild child(home);

  const Json snapshot = theme_snapshot({{"previewCardBg", "red;}</style><script>alert(6)</script><style>"},
                                        {"shellBg", "url(https://tracker.example/x.png)"},
                                        {"pageBg", "#fff;background:url(https://tracker.example/y.png)"},
                                        {"bodyFont", "x\"</style><script>alert(7)</script>"},
                                        {"text", "expression(alert(1))"}});
  const Json saved = invoke(child, 1, "manuscripts:save",
                            Json{{"path", "post1"},
                                 {"content", "# Title\n\nBody text."},
                                 {"metadata",
                                  {{"packageKind", "post"},
                                   {"richpostThemeId", "snap-theme"},
                                   {"richpostThemeSnapshot", snapshot},
                                   {"id", "forged-id"},
                                   {"videoAi", {{"scriptApproval", {{"status", "confirmed"}}}}},
                                   {"madeUp", "x"}}}});
  ASSERT_TRUE(saved.contains("ok")) << saved;

  const fs::path package = workspace / "manuscripts" / "post1";
  const std::string layout = read_all(package / "layout.html");
  ASSERT_FALSE(layout.empty());
  EXPECT_EQ(layout.find("<script>alert"), std::string::npos) << layout;
  EXPECT_EQ(layout.find("tracker.example"), std::string::npos) << layout;
  EXPECT_EQ(layout.find("expression("), std::string::npos) << layout;
  EXPECT_NE(layout.find("--muted:#666;"), std::string::npos) << layout;
  EXPECT_NE(layout.find("--heading-font:\"Noto Serif SC\", serif;"), std::string::npos) << layout;

  for (const auto& entry : fs::directory_iterator(package / "pages")) {
    const std::string page = read_all(entry.path());
    EXPECT_EQ(page.find("alert("), std::string::npos) << entry.path();
    EXPECT_EQ(page.find("tracker.example"), std::string::npos) << entry.path();
    EXPECT_NE(page.find("--vn-accent:#c00;"), std::string::npos) << entry.path();
  }

  // Only the members the manifest format lets a save set were merged.
  const Json manifest = Json::parse(read_all(package / "manifest.json"));
  EXPECT_NE(manifest["id"], "forged-id");
  EXPECT_FALSE(manifest.contains("madeUp"));
  EXPECT_FALSE(manifest.contains("videoAi") && manifest["videoAi"].is_object()) << manifest;
  EXPECT_EQ(manifest["richpostThemeId"], "snap-theme");
  EXPECT_EQ(manifest["packageKind"], "post");
  EXPECT_EQ(child.finish(), 0);
}

// A link inside the manuscripts folder that leads out of it is no way out: reads and
// saves through it are refused and nothing outside is written. Names holding NUL or
// other control characters are refused rather than cut short.
TEST(ManuscriptsGuardHeadless, LinksOutOfTheFolderAndControlCharactersAreRefused) {
  TempHome home;
  const fs::path workspace = vantor::testing::prepare_manuscripts_workspace(home);
  const fs::path manuscripts = workspace / "manuscripts";
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.md") << "outside secret";
  fs::create_directory_symlink(outside, manuscripts / "link");
  fs::create_symlink(outside / "secret.md", manuscripts / "alias.md");
  fs::create_symlink(outside / "later.md", manuscripts / "dangling.md");
  fs::create_directories(manuscripts / "inner");
  fs::create_directory_symlink(manuscripts / "inner", manuscripts / "inside-link");
  HeadlessChild child(home);

  int id = 0;
  for (const std::string path : {"link/secret.md", "alias.md"}) {
    const Json read = invoke(child, ++id, "manuscripts:read", Json(path));
    EXPECT_FALSE(read.contains("ok") && read["ok"].dump().find("outside secret") != std::string::npos)
        << path << " " << read;
  }
  for (const std::string path : {"link/new.md", "alias.md", "dangling.md"}) {
    const Json saved = invoke(child, ++id, "manuscripts:save", Json{{"path", path}, {"content", "planted"}});
    EXPECT_FALSE(saved.contains("ok")) << path << " " << saved;
  }
  EXPECT_FALSE(fs::exists(outside / "new.md"));
  EXPECT_FALSE(fs::exists(outside / "later.md"));
  EXPECT_EQ(read_all(outside / "secret.md"), "outside secret");

  // A link that stays inside the folder still works.
  const Json inside = invoke(child, ++id, "manuscripts:save", Json{{"path", "inside-link/a.md"}, {"content", "kept"}});
  EXPECT_TRUE(inside.contains("ok")) << inside;
  EXPECT_EQ(read_all(manuscripts / "inner" / "a.md"), "kept");

  for (const std::string& path : {std::string("nul\0name", 8), std::string("tab\tname.md"), std::string("bell\x07.md")}) {
    const Json saved = invoke(child, ++id, "manuscripts:save", Json{{"path", path}, {"content", "x"}});
    ASSERT_TRUE(saved.contains("error")) << saved;
    // A NUL is refused for every channel before the handler sees it.
    const std::string error = saved["error"].dump();
    EXPECT_TRUE(error.find("control characters") != std::string::npos ||
                error.find("payload holds a NUL character at /path") != std::string::npos)
        << saved;
  }
  EXPECT_FALSE(fs::exists(manuscripts / "nul"));
  EXPECT_FALSE(fs::exists(manuscripts / "nul.md"));
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::manuscripts
