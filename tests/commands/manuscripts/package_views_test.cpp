/*
 * Drives the manuscript package channels through a ManuscriptsWorld and checks both the JSON
 * answers and the files left in the workspace. Tests that touch files build a fresh world, put
 * manuscripts into it, call a channel and read the disk back. Two outcomes are kept apart: a
 * refusal is a successful call whose JSON equals refused(...), so the result is dereferenced,
 * while an error is a failed result whose message is read through error(). The extension and
 * taken-name tests skip the channels and call the functions underneath directly.
 */
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "commands/manuscripts/manuscripts_world.h"
#include "manuscript_package/markdown_upgrade.h"
#include "manuscripts/export_paths.h"
#include "platform/desktop_test_support.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;
using test_world::ScriptedSaveDialog;

TEST(ManuscriptsPackageViews, LayoutIsStoredWholeBesideTheManuscriptsFolder) {
  ManuscriptsWorld w;
  // Before anything is saved the layout reads as an empty object, not as null or an error.
  EXPECT_EQ(*w.call("manuscripts:get-layout", nullptr), Json::object());
  // The payload itself is the layout, with no wrapping key, and its type is free: an array, an
  // object and null are all stored in this test.
  EXPECT_EQ(*w.call("manuscripts:save-layout", Json::array({1, 2})), (Json{{"success", true}}));
  EXPECT_EQ(*w.call("manuscripts:get-layout", nullptr), Json::array({1, 2}));
  EXPECT_EQ(*w.call("manuscripts:save-layout", {{"b", 1}, {"a", {{"d", true}, {"c", nullptr}}}}),
            (Json{{"success", true}}));
  const fs::path file = w.world.workspace / "manuscript-layouts.json";
  // Comparing the exact text fixes the file format: an indent of two spaces, keys sorted at both
  // depths although b and d were given first, and no newline at the end.
  EXPECT_EQ(ManuscriptsWorld::read(file), "{\n  \"a\": {\n    \"c\": null,\n    \"d\": true\n  },\n  \"b\": 1\n}");
  // Null is a value to store, so the file then holds the word null instead of being removed.
  EXPECT_EQ(*w.call("manuscripts:save-layout", nullptr), (Json{{"success", true}}));
  EXPECT_EQ(ManuscriptsWorld::read(file), "null");

  // A damaged file is reported, not replaced.
  knowledge::IngestAppWorld::write(file, "{broken");
  EXPECT_FALSE(w.call("manuscripts:get-layout", nullptr));
  EXPECT_EQ(ManuscriptsWorld::read(file), "{broken");
}

TEST(ManuscriptsPackageViews, PackageStateNeedsAPackagePath) {
  ManuscriptsWorld w;
  w.write("plain/a.md", "a");
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "Video"}}));
  // Package "v" exists, yet the object form is refused, because this channel takes its path as a
  // bare string.
  EXPECT_EQ(*w.call("manuscripts:get-package-state", {{"filePath", "v"}}), refused("filePath is required"));
  EXPECT_EQ(*w.call("manuscripts:get-package-state", "  "), refused("filePath is required"));
  // An ordinary folder and a file inside it get the same refusal, so a caller cannot tell them
  // apart from the answer.
  EXPECT_EQ(*w.call("manuscripts:get-package-state", "plain"), refused("Not a manuscript package"));
  EXPECT_EQ(*w.call("manuscripts:get-package-state", "plain/a.md"), refused("Not a manuscript package"));
  // Spaces around the path are trimmed before the lookup, which is also why the blank string above
  // counts as no path.
  auto state = w.call("manuscripts:get-package-state", " v ");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["success"], true);
  EXPECT_EQ((*state)["state"]["manifest"]["title"], "Video");
}

TEST(ManuscriptsPackageViews, ExportPathProposesANameAndAddsTheExtension) {
  ManuscriptsWorld w;
  const ScriptedSaveDialog dialog(w.world.home.root());

  w.write("a.md", "a");
  EXPECT_EQ(*w.call("manuscripts:pick-export-path", {{"filePath", "a.md"}}), refused("Not a manuscript package"));
  EXPECT_EQ(*w.call("manuscripts:pick-export-path", {{"filePath", "missing"}}), refused("Not a manuscript package"));

  // The dot in the name matters: the folder keeps it, while the proposed file name turns it into a
  // hyphen, so my.pkg gives my-pkg.
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "my.pkg"}}));
  const std::string exports = (w.root() / "my.pkg" / "exports").string();
  struct Case {
    Json payload;
    std::string proposed;
  };
  // Without options the name gets -1080p and .mp4. The motion-layer mode changes the extension to
  // .mov, the source preset drops the resolution suffix, and the mode "other" gives .mp4 just as
  // no mode does.
  for (const Case& c : std::vector<Case>{
           {{{"filePath", "my.pkg"}}, "my-pkg-1080p.mp4"},
           {{{"filePath", "my.pkg"}, {"renderMode", "motion-layer"}, {"resolutionPreset", "source"}}, "my-pkg.mov"},
           {{{"filePath", "my.pkg"}, {"renderMode", "other"}, {"resolutionPreset", "4k"}}, "my-pkg-4k.mp4"}}) {
    dialog.play("echo /out/chosen");
    auto picked = w.call("manuscripts:pick-export-path", c.payload);
    ASSERT_TRUE(picked) << picked.error();
    // The scripted choice has no extension, so the answer must gain the one from the proposed
    // name: my-pkg.mov yields .mov and therefore /out/chosen.mov.
    const std::string extension = c.proposed.substr(c.proposed.rfind('.'));
    EXPECT_EQ(*picked, (Json{{"canceled", false}, {"path", "/out/chosen" + extension}, {"success", true}}));
    const std::string shown = ManuscriptsWorld::read(dialog.arguments);
    // The answer holds just the chosen path, so the proposed name and the title are looked for in
    // the arguments the dialog was started with.
    EXPECT_NE(shown.find(exports + "/" + c.proposed), std::string::npos) << shown;
    EXPECT_NE(shown.find("选择导出位置"), std::string::npos) << shown;
  }
  // Asking for a path creates the exports folder for the dialog to open in, but not the chosen
  // file itself.
  EXPECT_TRUE(fs::is_directory(exports));
  EXPECT_FALSE(fs::exists("/out/chosen.mp4"));

  // A dialog that exits with 1 is a cancel: still a success, with canceled set and no path key in
  // the answer.
  dialog.play("exit 1");
  EXPECT_EQ(*w.call("manuscripts:pick-export-path", {{"filePath", "my.pkg"}}),
            (Json{{"canceled", true}, {"success", true}}));
}

TEST(ManuscriptsPackageViews, ExportExtensionIsAddedOnlyWhereMissing) {
  struct Case {
    std::string path;
    std::string extension;
    std::string expected;
  };
  // An extension already there is kept even when it differs from the requested one, as notes.txt
  // shows. The requested extension may come with or without its dot. A path with no usable file
  // name, such as one ending in ".." or a slash, gets the name export.
  for (const Case& c : std::vector<Case>{{"/d/report.PNG", "png", "/d/report.PNG"},
                                         {"/d/notes.txt", "zip", "/d/notes.txt"},
                                         {"/d/card", "zip", "/d/card.zip"},
                                         {"/d/card", ".zip", "/d/card.zip"},
                                         {"/d/..", "zip", "/d/../export.zip"},
                                         {"/d/", "mp4", "/d/export.mp4"}}) {
    EXPECT_EQ(ensure_export_extension(c.path, c.extension).string(), c.expected) << c.path;
  }
}

TEST(ManuscriptsPackageViews, UpgradeTurnsAManuscriptIntoAPackageBesideIt) {
  ManuscriptsWorld w;
  w.write("notes/story.md", "Once upon a time");
  auto upgraded = w.call("manuscripts:upgrade-to-package", {{"sourcePath", "notes/story.md"}});
  ASSERT_TRUE(upgraded) << upgraded.error();
  const std::string path = (*upgraded)["newPath"];
  // The folder name is made from digits and not from the source name, so the test takes it from
  // the answer. The old name lives on as the title, story.
  EXPECT_TRUE(std::regex_match(path, std::regex("notes/manuscript-[0-9]+"))) << path;
  EXPECT_FALSE(fs::exists(w.root() / "notes/story.md"));
  const Json manifest = knowledge::IngestAppWorld::read_json(w.root() / path / "manifest.json");
  EXPECT_EQ(manifest["title"], "story");
  EXPECT_EQ(manifest["packageKind"], "article");
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / path / "content.md"), "Once upon a time");

  // Another extension is upgraded all the same; at the top the answer has no "/".
  w.write("top.txt", "t");
  // The target kind decides which file receives the text: script.md for a video, content.md for
  // the article made above without a kind.
  auto top = w.call("manuscripts:upgrade-to-package", {{"sourcePath", "top.txt"}, {"targetKind", "video"}});
  ASSERT_TRUE(top) << top.error();
  const std::string top_path = (*top)["newPath"];
  EXPECT_EQ(top_path.find('/'), std::string::npos);
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / top_path / "script.md"), "t");
}

TEST(ManuscriptsPackageViews, UpgradeRefusalsLeaveTheWorkspaceAlone) {
  ManuscriptsWorld w;
  // These two bytes are not valid UTF-8 in any position, which triggers the last case below.
  w.write("bad.md", std::string("\xff\xfe", 2));
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "post"}, {"name", "pkg"}}));
  struct Case {
    Json payload;
    std::string error;
  };
  // Unlike the export channel, this one reports even a missing sourcePath as an error. The
  // existing folder pkg counts as not found, because the source has to be a file.
  for (const Case& c : std::vector<Case>{{Json::object(), "sourcePath is required"},
                                         {{{"sourcePath", "missing.md"}}, "Source manuscript not found"},
                                         {{{"sourcePath", "pkg"}}, "Source manuscript not found"},
                                         {{{"sourcePath", "../../x.md"}}, "Path is outside manuscripts root"},
                                         {{{"sourcePath", "bad.md"}}, "stream did not contain valid UTF-8"}}) {
    auto answer = w.call("manuscripts:upgrade-to-package", c.payload);
    ASSERT_FALSE(answer) << c.payload;
    EXPECT_EQ(answer.error().message(), c.error);
  }
  EXPECT_TRUE(fs::exists(w.root() / "bad.md"));
  // A package folder left behind by a failed upgrade would raise this count. The iterator does not
  // descend, so the files inside pkg are not counted.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(w.root())) ++entries;
  EXPECT_EQ(entries, 2U);  // bad.md and pkg
}

TEST(ManuscriptsPackageViews, UpgradeSkipsTakenNames) {
  ManuscriptsWorld w;
  w.write("a.md", "a");
  w.write("b.md", "b");
  // Called back to back, so that both upgrades may well fall into the same millisecond; nullopt
  // leaves the target kind open.
  auto first = manuscript_package::upgrade_markdown_manuscript_to_package(*w.world.state, "a.md", std::nullopt);
  auto second = manuscript_package::upgrade_markdown_manuscript_to_package(*w.world.state, "b.md", std::nullopt);
  ASSERT_TRUE(first && second);
  // Ids made in one process never repeat, so two upgrades in one millisecond differ.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(fs::exists(w.root() / *first / "manifest.json"));
  EXPECT_TRUE(fs::exists(w.root() / *second / "manifest.json"));
}

}  // namespace
}  // namespace vantor::manuscripts
