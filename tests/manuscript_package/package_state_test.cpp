/*
 * Creates packages in a temporary workspace, alters their files and checks the state that
 * get_manuscript_package_state reports. The package kind steers much of it: parts that don't apply
 * to a kind are null or empty instead of being left out, and a path that isn't a package gets a
 * smaller placeholder. Several tests also look at the disk afterwards, since building the state
 * writes an editor project for audio packages but must not create files for video ones. Other
 * tests cover manifest fallbacks, the timeline summary, rich post pages and masters, and themes.
 */
#include "manuscript_package/package_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "manuscript_package/package.h"
#include "manuscript_package/theme/theme_record.h"
#include "package_test_files.h"
#include "support/temp_home.h"
#include "workspace/local_files.h"

namespace vantor::manuscript_package {
namespace {

namespace fs = std::filesystem;
using namespace package_test_files;

class PackageStateTest : public ::testing::Test {
 protected:
  // A failed build is recorded without ending the test, and the caller gets a null value. Tests
  // that expect an error therefore call get_manuscript_package_state themselves.
  Json state_of(const fs::path& path) {
    auto state = get_manuscript_package_state(path);
    EXPECT_TRUE(state) << state.error();
    return state ? *state : Json();
  }

  testing::TempHome home;
  // The extra "ws" level matters because the themes folder is expected beside manuscripts, inside
  // the same workspace. The home member has to be initialised before this one.
  fs::path manuscripts = home.root() / "ws" / "manuscripts";
};

TEST_F(PackageStateTest, FullStateOfEveryKindHas42Keys) {
  for (const char* kind : {"post", "article", "video", "audio"}) {
    const fs::path folder = manuscripts / kind;
    ASSERT_TRUE(create_manuscript_package(folder, "Hello", kind, "T"));
    const Json state = state_of(folder);
    // The count is the same for the four kinds, so a reader can look up a key without first asking
    // for the kind. A new key in the state has to be counted here.
    EXPECT_EQ(state.size(), 42u) << kind;
    // The scene's version names the scene shown, byte for byte.
    EXPECT_EQ(state["remotionVersion"], workspace::text_content_hash(dump_compact(state["remotion"]))) << kind;
    // The bindings key belongs to the placeholder for paths that aren't packages, so its absence
    // tells the two shapes apart.
    EXPECT_FALSE(state.contains("bindings"));
    EXPECT_EQ(state["manifest"]["packageKind"], kind);
    // The state carries a shortened manifest: seven keys, where the file written at creation has
    // thirteen.
    EXPECT_EQ(state["manifest"].size(), 7u);
    EXPECT_EQ(state["videoProject"].is_object(), std::string_view(kind) == "video");
    EXPECT_EQ(state["richpostTheme"].is_object(), std::string_view(kind) == "post");
  }
  const Json video = state_of(manuscripts / "video");
  EXPECT_EQ(video["editorProject"], nullptr);
  EXPECT_EQ(video["timelineSummary"]["trackCount"], 0);
  EXPECT_EQ(video["videoProject"]["scriptBody"], "Hello");
  EXPECT_EQ(video["remotion"]["title"], "T");
  // Reading the state of a video package must leave the folder as it was; the null editor project
  // above is reported, not repaired.
  EXPECT_FALSE(fs::exists(manuscripts / "video" / "editor.project.json"));
  EXPECT_FALSE(fs::exists(manuscripts / "video" / "timeline.otio.json"));

  const Json post = state_of(manuscripts / "post");
  // No theme chosen in the manifest: the default theme, with the built-in one on offer.
  EXPECT_EQ(post["richpostThemeId"], "default");
  EXPECT_EQ(post["richpostThemesDir"], (home.root() / "ws" / "themes").string());
  EXPECT_EQ(post["richpostTypography"], Json({{"fontScale", 1.0}, {"lineHeightScale", 1.0}}));
  EXPECT_EQ(post["richpostThemeMasters"].size(), 3u);
  // The catalogue holds the built-in theme alone; the "default" theme in use isn't listed in it.
  ASSERT_EQ(post["richpostThemeCatalog"].size(), 1u);
  EXPECT_EQ(post["richpostThemeCatalog"][0]["id"], "crossroads-mint");
  EXPECT_EQ(post["contentMapExists"], false);
  EXPECT_EQ(post["contentMapUpdatedAt"], nullptr);
}

TEST_F(PackageStateTest, AudioPackageGainsItsEditorProject) {
  const fs::path folder = manuscripts / "a";
  ASSERT_TRUE(create_manuscript_package(folder, "", "audio", "T"));
  // Creation writes this file for audio packages, so it has to go first for the state build to
  // have something to restore.
  fs::remove(folder / "editor.project.json");
  const Json state = state_of(folder);
  ASSERT_TRUE(fs::exists(folder / "editor.project.json"));
  EXPECT_EQ(state["editorProject"], read_json(folder / "editor.project.json"));
  // The scene UI shown is the stage of the editor project, so the two can't disagree.
  EXPECT_EQ(state["sceneUi"], state["editorProject"]["stage"]);
  // The project is rebuilt from the package's other files, which here leaves a single motion track
  // instead of the five tracks of the default document.
  EXPECT_EQ(state["timelineSummary"]["trackNames"], Json({"M1"}));

  // A damaged project survives a state build beside the repaired one.
  write_text(folder / "editor.project.json", "{ damaged");
  EXPECT_TRUE(state_of(folder)["editorProject"].is_object());
  std::size_t aside = 0;
  // The comparison adds 1 for a matching name and 0 otherwise, so the sum is the number of files
  // moved aside.
  for (const std::string& name : entry_names(folder)) aside += name.starts_with("editor.project.json.damaged-");
  EXPECT_EQ(aside, 1u);

  // A failing editor project ends the build with its error.
  write_text(folder / "editor.project.json", "[]");
  // An empty array is valid JSON, so it isn't treated as damaged. The scene is needed to make the
  // load try to store something in it, which is what fails.
  write_json(folder / "remotion.scene.json", {{"scenes", Json::array({Json::object()})}});
  EXPECT_EQ(get_manuscript_package_state(folder).error().message(), "Editor project must be an object");
}

TEST_F(PackageStateTest, KindRulesAndManifestDefaults) {
  struct Case {
    // The kind comes from packageKind, then kind, then "article". Text is trimmed and lowercased,
    // so " Video " becomes "video". The number 3 is passed over in favour of kind, but a blank
    // string is still a string: it gives an empty kind and the draft type "unknown" instead of
    // falling through.
    Json manifest;
    const char* kind;
    const char* draft;
    const char* entry;
  } cases[] = {
      {{{"packageKind", " Video "}}, "video", "video", "script.md"},
      {{{"packageKind", 3}, {"kind", "audio"}}, "audio", "audio", "script.md"},
      {{{"packageKind", "  "}}, "", "unknown", "content.md"},
      {Json::object(), "article", "longform", "content.md"},
      {{{"kind", "Post"}, {"draftType", "x"}, {"entry", 5}}, "post", "x", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder, since files left by one would change the next. The ".final"
    // ending shows that the title taken from the folder name drops its extension.
    const fs::path folder = manuscripts / ("k" + std::to_string(n++) + ".final");
    write_json(folder / "manifest.json", c.manifest);
    const Json state = state_of(folder);
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["manifest"]["packageKind"], c.kind) << c.manifest.dump();
    EXPECT_EQ(state["manifest"]["draftType"], c.draft) << c.manifest.dump();
    // A null entry in the table means that this case makes no claim about the entry.
    if (c.entry != nullptr) {
      EXPECT_EQ(state["manifest"]["entry"], c.entry) << c.manifest.dump();
    }
    // n was already raised when the folder was named, so the current folder's number is n - 1: the
    // first one, "k0.final", gives "k0".
    EXPECT_EQ(state["manifest"]["title"], "k" + std::to_string(n - 1));
    EXPECT_TRUE(state["manifest"]["updatedAt"].is_number_integer());
    EXPECT_EQ(state["assets"], Json({{"items", Json::array()}}));
  }
  const fs::path numbered = manuscripts / "n";
  write_json(numbered / "manifest.json", {{"packageKind", "video"}, {"title", 7}});
  const Json state = state_of(numbered);
  // The manifest's title is passed on even as a number, while the scene takes a text title and
  // falls back to the folder name "n".
  EXPECT_EQ(state["manifest"]["title"], 7);
  EXPECT_EQ(state["remotion"]["title"], "n");
}

TEST_F(PackageStateTest, PlaceholderForAnythingThatIsNotAPackage) {
  const fs::path notes = manuscripts / "notes.md";
  write_text(notes, "# notes");
  fs::create_directories(manuscripts / "empty");
  // A plain file, a folder without a manifest and a path that doesn't exist give the same shape of
  // answer, not an error.
  for (const fs::path& path : {notes, manuscripts / "empty", manuscripts / "missing"}) {
    const Json state = state_of(path);
    EXPECT_EQ(state.size(), 12u) << path;
    EXPECT_EQ(state["manifest"]["packageKind"], "post");
    EXPECT_TRUE(state["manifest"]["updatedAt"].is_number_integer());
    EXPECT_EQ(state["bindings"]["media"], Json::array());
  }
  EXPECT_EQ(state_of(notes)["manifest"]["title"], "notes");
  // Asking for the state of a missing path must not create it.
  EXPECT_FALSE(fs::exists(manuscripts / "missing"));
}

TEST_F(PackageStateTest, VideoEntryThatLeavesThePackageReadsTheKindEntry) {
  const fs::path folder = manuscripts / "v";
  ASSERT_TRUE(create_manuscript_package(folder, "script text", "video", "T"));
  write_text(manuscripts / "x", "outside");
  Json manifest = read_json(folder / "manifest.json");
  // An entry that climbs out of the folder is refused, and the reader turns to the video kind's
  // own script.md. An entry that was merely missing would read as empty text, so getting the
  // script back shows the refusal.
  manifest["entry"] = "../../x";
  write_json(folder / "manifest.json", manifest);
  EXPECT_EQ(state_of(folder)["videoProject"]["scriptBody"], "script text");
}

TEST_F(PackageStateTest, TimelineDocumentSummaryForPackagesWithoutEditorProject) {
  const fs::path folder = manuscripts / "p";
  ASSERT_TRUE(create_manuscript_package(folder, "", "post", "T"));
  write_json(folder / "track-ui.json", {{"V1", {{"hidden", true}}}});
  Json state = state_of(folder);
  EXPECT_EQ(state["timelineSummary"]["trackUi"], Json::object());  // no timeline file: the empty summary

  // A timeline file that can't be parsed still counts as present: the summary falls back to the
  // tracks V1 and A1 and now picks up the stored track settings, which the empty summary above
  // left out.
  write_text(folder / "timeline.otio.json", "not json");
  state = state_of(folder);
  EXPECT_EQ(state["timelineSummary"]["trackNames"], Json({"V1", "A1"}));
  EXPECT_EQ(state["timelineSummary"]["trackUi"], Json({{"V1", {{"hidden", true}}}}));
  EXPECT_EQ(state["videoProject"], nullptr);
  // The scene shown for a post is not saved into its folder.
  EXPECT_FALSE(fs::exists(folder / "remotion.scene.json"));
}

TEST_F(PackageStateTest, RichpostPagesAndMasters) {
  const fs::path folder = manuscripts / "post";
  ASSERT_TRUE(create_manuscript_package(folder, "", "post", "T"));
  // Five plan entries become four pages: the one without an id is dropped, " p1 " is trimmed, and
  // the second "p1" is kept as a page of its own.
  write_json(folder / "richpost-page-plan.json", {{"pages", Json::array({{{"id", " p1 "}, {"title", "One"}},
                                                                         {{"label", "no id"}},
                                                                         {{"id", "p3"}},
                                                                         {{"id", "../../escape"}},
                                                                         {{"id", "p1"}}})}});
  write_text(folder / "pages" / "p1.html", "<p>");
  write_text(manuscripts / "escape.html", "outside");  // where "pages/../../escape.html" points
  for (const char* name : {"b", "a", "B", "ab", "a.master.html"})
    write_text(folder / "masters" / (std::string(name) + ".master.html"), "m");
  // The suffix is matched with its case, so this file is no master; neither is the text file nor
  // the folder that merely carries the right name.
  write_text(folder / "masters" / "Body.MASTER.html", "m");
  write_text(folder / "masters" / "notes.txt", "m");
  fs::create_directories(folder / "masters" / "x.master.html");

  const Json state = state_of(folder);
  const Json& pages = state["richpostPages"];
  ASSERT_EQ(state["richpostPageCount"], 4);
  EXPECT_EQ(pages[0]["id"], "p1");
  // The title "One" isn't used as a label; without a label the page is numbered.
  EXPECT_EQ(pages[0]["label"], "第 1 页");
  EXPECT_EQ(pages[0]["exists"], true);
  EXPECT_EQ(pages[0]["file"], (folder / "pages" / "p1.html").string());
  EXPECT_TRUE(pages[0]["fileUrl"].get<std::string>().starts_with("file://"));
  EXPECT_TRUE(pages[0]["updatedAt"].is_number_integer());
  // The number is the place in the plan, counting the entry that was dropped: "p3" is the second
  // page of the state but the third element of the plan.
  EXPECT_EQ(pages[1]["label"], "第 3 页");
  EXPECT_EQ(pages[1]["exists"], false);
  EXPECT_EQ(pages[1]["file"], nullptr);
  EXPECT_EQ(pages[1]["updatedAt"], nullptr);
  EXPECT_EQ(pages[1]["template"], "text-stack");
  EXPECT_EQ(pages[1]["blockIds"], Json::array());
  EXPECT_EQ(pages[2]["exists"], false);  // an id that points outside the pages folder has no file
  EXPECT_EQ(pages[2]["fileUrl"], nullptr);
  EXPECT_EQ(pages[3]["file"], pages[0]["file"]);

  std::vector<std::string> ids;
  for (const Json& master : state["richpostMasters"]) ids.push_back(master["id"]);
  // Ids are in byte order, so "B" comes before "a". The second "a" comes from
  // "a.master.html.master.html", whose suffix is taken off repeatedly, and equal ids are both
  // kept. Having "b" and "B" side by side needs a case-sensitive file system.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "a", "ab", "b"}));
  EXPECT_EQ(state["richpostMasterCount"], 5);
  EXPECT_EQ(state["richpostMasters"][0]["file"], (folder / "masters" / "B.master.html").string());
  EXPECT_EQ(state["richpostMastersDir"], (folder / "masters").string());
}

TEST_F(PackageStateTest, ArticleReportsRichpostFilesButNoTheme) {
  const fs::path folder = manuscripts / "art";
  ASSERT_TRUE(create_manuscript_package(folder, "", "article", "T"));
  write_json(folder / "content-map.json", Json::object());
  const Json state = state_of(folder);
  EXPECT_EQ(state["contentMapExists"], true);
  EXPECT_EQ(state["contentMapFile"], (folder / "content-map.json").string());
  EXPECT_TRUE(state["contentMapUpdatedAt"].is_number_integer());
  EXPECT_EQ(state["richpostTheme"], nullptr);
  // Pages are an empty array with a count of 0, whereas the theme and typography are null, so a
  // reader may loop over pages without asking for the kind.
  EXPECT_EQ(state["richpostPages"], Json::array());
  EXPECT_EQ(state["richpostPageCount"], 0);
  EXPECT_EQ(state["richpostTypography"], nullptr);
}

TEST_F(PackageStateTest, TypographyAndThemeSnapshot) {
  const fs::path folder = manuscripts / "post";
  ASSERT_TRUE(create_manuscript_package(folder, "", "post", "T"));
  Json manifest = read_json(folder / "manifest.json");
  manifest["richpostTypography"] = {{"fontScale", 1.2}};
  manifest["richpostThemeId"] = "mine";
  // Starting from the default theme gives a complete record, so just the fields that identify the
  // theme need changing.
  theme::RichpostThemeSpec snapshot = theme::default_richpost_theme_spec();
  snapshot.id = "mine";
  snapshot.label = "Mine";
  snapshot.description = "d";
  snapshot.source = "custom";
  manifest["richpostThemeSnapshot"] = theme::richpost_theme_spec_storage_value(snapshot);
  write_json(folder / "manifest.json", manifest);
  const Json state = state_of(folder);
  EXPECT_EQ(state["richpostFontScale"], 1.2);
  // Scales are filled in one by one: the manifest sets fontScale to 1.2 and leaves out the line
  // height, which becomes 1.0.
  EXPECT_EQ(state["richpostLineHeightScale"], 1.0);
  EXPECT_EQ(state["richpostThemeId"], "mine");
  EXPECT_EQ(state["richpostThemeLabel"], "Mine");
  EXPECT_EQ(state["richpostThemeRoot"], nullptr);
  // The theme in the snapshot joins the built-in one in the catalogue. It has no folder of its
  // own, hence the null root above.
  EXPECT_EQ(state["richpostThemeCatalog"].size(), 2u);
}

}  // namespace
}  // namespace vantor::manuscript_package
