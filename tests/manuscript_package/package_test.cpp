/*
 * Covers the creation of packages on disk and the helpers that read them back. The creation tests
 * compare folder listings, manifests and exact file text, and they rely on the order of writes to
 * tell what a failed creation leaves behind. The reading tests check how the entry file is chosen,
 * with fallbacks for unusable names, and how modification times are reported. The last test passes
 * manifests, scenes and editor projects directly to get_video_project_state to show which source
 * wins when several could supply a value.
 */
#include "manuscript_package/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <nlohmann/json.hpp>

#include "manuscript_package/video_project.h"
#include "package_test_files.h"
#include "support/temp_home.h"

namespace vantor::manuscript_package {
namespace {

namespace fs = std::filesystem;
using namespace package_test_files;

TEST(PackageCreation, EachKindWritesItsFiles) {
  testing::TempHome home;
  // The requested kind is matched exactly: "richpost" is another word for post, while " video ",
  // "Video" and the empty string end up as article. This is stricter than reading a manifest,
  // where case and outer spaces are ignored.
  struct Case {
    const char* requested;
    const char* kind;
    const char* draft;
    std::vector<std::string> files;
  } cases[] = {
      {"post", "post", "richpost", {"assets.json", "content.md", "cover.json", "images.json", "manifest.json"}},
      {"richpost", "post", "richpost", {"assets.json", "content.md", "cover.json", "images.json", "manifest.json"}},
      {"longform", "article", "longform", {"assets.json", "content.md", "cover.json", "images.json", "manifest.json"}},
      {" video ", "article", "longform", {"assets.json", "content.md", "cover.json", "images.json", "manifest.json"}},
      {"Video", "article", "longform", {"assets.json", "content.md", "cover.json", "images.json", "manifest.json"}},
      {"", "article", "longform", {"assets.json", "content.md", "cover.json", "images.json", "manifest.json"}},
      {"video",
       "video",
       "video",
       {"assets.json", "manifest.json", "remotion.input-props.json", "remotion.scene.json", "script.md"}},
      {"audio",
       "audio",
       "audio",
       {"assets.json", "editor.project.json", "manifest.json", "remotion.input-props.json", "remotion.scene.json",
        "scene-ui.json", "script.md", "timeline.otio.json", "track-ui.json"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The folders are numbered in table order, and the checks after the loop depend on it: p6 is
    // the video package and p7 the audio one. A case inserted before them would shift these names.
    const fs::path folder = home.root() / ("p" + std::to_string(n++));
    ASSERT_TRUE(create_manuscript_package(folder, "Text\n", c.requested, " My title "));
    // Comparing the whole listing also catches files that shouldn't be there, such as a leftover
    // from an unfinished write.
    EXPECT_EQ(entry_names(folder), c.files) << c.requested;
    const Json manifest = read_json(folder / "manifest.json");
    EXPECT_EQ(keys_of(manifest),
              (std::vector<std::string>{"createdAt", "draftType", "entry", "id", "packageKind", "status", "timeline",
                                        "title", "type", "updatedAt", "version", "videoAi", "videoEngine"}));
    EXPECT_EQ(manifest["packageKind"], c.kind);
    EXPECT_EQ(manifest["draftType"], c.draft);
    // The title is stored as given, with its outer spaces.
    EXPECT_EQ(manifest["title"], " My title ");
    EXPECT_TRUE(manifest["createdAt"].is_number_integer());
    EXPECT_TRUE(manifest["updatedAt"].is_number_integer());
    EXPECT_TRUE(manifest["id"].get<std::string>().starts_with("manuscript-package-"));
    const bool video = std::string_view(c.kind) == "video";
    EXPECT_EQ(manifest["videoEngine"], video ? Json("ai-remotion") : Json(nullptr));
    EXPECT_EQ(manifest["timeline"], std::string_view(c.kind) == "audio" ? Json("timeline.otio.json") : Json(nullptr));
    EXPECT_EQ(manifest["videoAi"].is_object(), video);
    const std::string entry = manifest["entry"];
    // The entry file is found through the manifest, not by a fixed name, and its text keeps the
    // final newline.
    EXPECT_EQ(read_text(folder / entry), "Text\n");
  }
  const Json video_ai = read_json(home.root() / "p6" / "manifest.json")["videoAi"];
  EXPECT_EQ(video_ai["scriptApproval"]["lastScriptUpdateSource"], "system");
  EXPECT_TRUE(video_ai["scriptApproval"]["lastScriptUpdateAt"].is_number_integer());
  // The scene is stored twice, once as a file and once inside the input props, and both copies
  // have to agree.
  EXPECT_EQ(read_json(home.root() / "p7" / "remotion.input-props.json")["composition"],
            read_json(home.root() / "p7" / "remotion.scene.json"));
  EXPECT_EQ(read_json(home.root() / "p7" / "editor.project.json")["project"]["ratioPreset"], "16:9");
  // The exact bytes are fixed here: two-space indent and no newline at the end.
  EXPECT_EQ(read_text(home.root() / "p0" / "cover.json"), "{\n  \"assetId\": null\n}");
  // Packages made right after one another must still get different ids.
  EXPECT_NE(read_json(home.root() / "p0" / "manifest.json")["id"],
            read_json(home.root() / "p1" / "manifest.json")["id"]);
}

TEST(PackageCreation, ExistingFolderKeepsOtherFiles) {
  testing::TempHome home;
  const fs::path folder = home.root() / "p";
  write_text(folder / "notes.txt", "keep");
  write_text(folder / "content.md", "old");
  ASSERT_TRUE(create_manuscript_package(folder, "new", "post", ""));
  EXPECT_EQ(read_text(folder / "notes.txt"), "keep");
  // Creating a package in a folder already in use overwrites the package's own files and leaves
  // others alone.
  EXPECT_EQ(read_text(folder / "content.md"), "new");
  EXPECT_EQ(read_json(folder / "manifest.json")["title"], "");
}

TEST(PackageCreation, FailuresStopAtTheFirstWrite) {
  testing::TempHome home;
  const fs::path file = home.root() / "plain.md";
  write_text(file, "x");
  auto created = create_manuscript_package(file, "t", "post", "T");
  ASSERT_FALSE(created);
  // The message carries the operating system's error number, so the cause of a failed write isn't
  // lost.
  EXPECT_NE(created.error().message().find("(os error"), std::string::npos) << created.error();
  EXPECT_EQ(read_text(file), "x");

  const fs::path folder = home.root() / "p";
  fs::create_directories(folder / "content.md");  // the entry cannot be written over a folder
  created = create_manuscript_package(folder, "t", "article", "T");
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message().find("(os error"), std::string::npos) << created.error();
  // The listing shows the order of writes: the manifest goes first, the entry second, and nothing
  // is written after the failure. The manifest isn't taken back, so a failed creation can leave a
  // partly filled folder.
  EXPECT_EQ(entry_names(folder), (std::vector<std::string>{"content.md", "manifest.json"}));
}

TEST(PackageFiles, EntryTextFollowsTheManifest) {
  testing::TempHome home;
  const fs::path folder = home.root() / "p";
  write_text(folder / " x.md", "spaced");
  write_text(folder / "content.md", "content");
  write_text(folder / "script.md", "script");
  write_text(home.root() / "x", "outside");
  // The leading space belongs to the file name and is kept; a name is treated as absent when it
  // consists of nothing but spaces, as in the next check.
  EXPECT_EQ(read_package_entry_text(folder, Json{{"entry", " x.md"}}), "spaced");
  EXPECT_EQ(read_package_entry_text(folder, Json{{"entry", "   "}}), "content");
  // The file outside does exist, so getting "content" shows that the path was refused rather than
  // not found.
  EXPECT_EQ(read_package_entry_text(folder, Json{{"entry", "../x"}}), "content");
  EXPECT_EQ(read_package_entry_text(folder, Json{{"entry", "../../x"}}), "content");
  write_json(folder / "manifest.json", {{"kind", " Audio "}});
  // Without a manifest argument the one on disk is read. Its kind " Audio " is normalised, which
  // moves the fallback from content.md to script.md.
  EXPECT_EQ(read_package_entry_text(folder, std::nullopt), "script");
  // The fallback is for unusable names. A proper name whose file is missing gives empty text, even
  // though script.md is there.
  EXPECT_EQ(read_package_entry_text(folder, Json{{"entry", "missing.md"}}), "");
  write_text(folder / "bad.md", "\xff\xfe");
  // Bytes that aren't valid UTF-8 read as empty text instead of being passed on.
  EXPECT_EQ(read_package_entry_text(folder, Json{{"entry", "bad.md"}}), "");
}

TEST(PackageFiles, ModificationTimes) {
  testing::TempHome home;
  const fs::path file = home.root() / "f.txt";
  write_text(file, "x");
  const utimbuf recent{1700000000, 1700000000};
  ASSERT_EQ(::utime(file.c_str(), &recent), 0);
  // Seconds become milliseconds: 1700000000 turns into 1700000000000.
  EXPECT_EQ(file_modified_at_ms(file), 1700000000000);
  const utimbuf before_epoch{-5, -5};
  ASSERT_EQ(::utime(file.c_str(), &before_epoch), 0);
  // A time five seconds before the epoch is reported as no time at all, just like a missing file,
  // so callers never see a negative value.
  EXPECT_EQ(file_modified_at_ms(file), std::nullopt);
  EXPECT_EQ(file_modified_at_ms(home.root() / "missing"), std::nullopt);
}

TEST(VideoProjectState, ApprovalAndSceneValues) {
  testing::TempHome home;
  const fs::path folder = home.root() / "v";
  const Json project_approval{{"status", "confirmed"}, {"confirmedAt", 5}};
  const Json project{{"ai", {{"scriptApproval", project_approval}}}};

  // The key in the manifest wins by being present: its null hides the confirmed approval in the
  // editor project.
  Json state = get_video_project_state(folder, Json{{"videoAi", {{"scriptApproval", nullptr}}}}, Json::object(),
                                       Json::object(), project, Json{{"clipCount", 3}});
  EXPECT_EQ(state["scriptApproval"], nullptr);
  EXPECT_EQ(state["assets"], Json::array());
  EXPECT_EQ(state["baseMedia"]["status"], "missing");
  // The folder was never created, so there is no script to read and the body is empty text, not
  // null.
  EXPECT_EQ(state["scriptBody"], "");
  EXPECT_EQ(state["legacy"], Json({{"hasEditorProject", true}, {"hasTimelineSummary", true}}));
  EXPECT_EQ(state["brief"], Json({{"content", nullptr}, {"source", nullptr}, {"updatedAt", nullptr}}));

  state = get_video_project_state(folder, Json::object(), Json{{"items", Json::object()}}, Json{{"baseMedia", nullptr}},
                                  project, Json{{"clipCount", 2.5}});
  // Now the manifest has no videoAi, so the approval of the editor project is used.
  EXPECT_EQ(state["scriptApproval"], project_approval);
  // A null that the scene states itself is kept; the "missing" status above appears when the key
  // is absent.
  EXPECT_EQ(state["baseMedia"], nullptr);
  // A clip count of 2.5 isn't an integer and doesn't count as a timeline summary, while 3 did.
  EXPECT_EQ(state["legacy"]["hasTimelineSummary"], false);

  state = get_video_project_state(folder, Json{{"videoAi", {{"brief", "b"}}}}, Json::object(), Json("scene"),
                                  std::nullopt, Json::object());
  // With no approval in the manifest and no editor project, the default one is the last resort.
  EXPECT_EQ(state["scriptApproval"], default_video_script_approval(""));
  EXPECT_EQ(state["scriptApproval"]["lastScriptUpdateSource"], nullptr);
  EXPECT_EQ(state["remotion"], "scene");
  EXPECT_EQ(state["ffmpegRecipeSummary"], nullptr);
  EXPECT_EQ(state["brief"]["content"], "b");
  EXPECT_EQ(state["legacy"]["hasEditorProject"], false);

  EXPECT_EQ(default_video_script_approval("  ")["lastScriptUpdateSource"], nullptr);
  // Trimming serves just to recognise a blank source, which becomes null; a source with content
  // keeps its spaces.
  EXPECT_EQ(default_video_script_approval(" me ")["lastScriptUpdateSource"], " me ");
}

}  // namespace
}  // namespace vantor::manuscript_package
