/*
 * Checks how outside files enter a manuscript package: they are copied into the imports folder of
 * the media library, recorded in the store and in catalog.json, and listed in the package's
 * assets.json. Files picked in the dialog also go on the timeline, except in video packages.
 * Identity follows content, so the same bytes under another name give the same asset.
 * PostsAttachWorld puts a scripted zenity in front of the PATH, so a test must write that script,
 * directly or through choose, before it reaches the dialog; attach-package-file takes its source
 * from the payload and needs none.
 */
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/manuscripts/manuscripts_world.h"
#include "persistence/store_access.h"
#include "platform/desktop_test_support.h"
#include "store/app_store.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;

// A manuscripts world whose open dialog is a script: `choose` lists the paths it answers
// (empty: the user closes it).
struct PostsAttachWorld {
  // Declared first because members are built in order and destroyed in reverse: the constructor
  // needs the world's home folder, and the environment that points into it goes away before the
  // world does.
  ManuscriptsWorld w;
  vantor::testing::ScopedEnvironment environment;

  PostsAttachWorld() {
    // With one display variable set and the other unset, the outcome does not depend on the
    // session the tests run in.
    environment.set("DISPLAY", ":99");
    environment.set("WAYLAND_DISPLAY", std::nullopt);
    // The home folder goes to the front of the PATH, so the zenity script written there is found
    // before an installed one.
    environment.prepend_path(w.world.home.root());
    // The kind matters here: an article package gets clips on its timeline from
    // attach-external-files, while a video package does not.
    w.write("pkg/manifest.json", R"({"kind": "article", "title": "Pkg"})");
    w.write("pkg/content.md", "# Pkg\n");
  }

  void choose(const std::vector<fs::path>& files) const {
    // Exit status 1 without output is a cancel. Another status, such as the 2 used in the cancel
    // test, is a failure of the dialog.
    if (files.empty()) {
      vantor::testing::write_script(w.world.home.root() / "zenity", "exit 1");
      return;
    }
    std::string joined;
    // The double backslash leaves the escape \037 for the shell's printf, which turns it into the
    // unit separator byte between two paths. Since the paths end up in a quoted printf format, the
    // file names used here must be free of single quotes, percent signs and backslashes.
    for (const fs::path& file : files) joined += (joined.empty() ? "" : "\\037") + file.string();
    vantor::testing::write_script(w.world.home.root() / "zenity", "printf '" + joined + "\\n'");
  }

  // This folder does not exist until the first import, so its absence shows that nothing was
  // copied.
  fs::path imports() const { return w.world.media() / "imports"; }

  // Puts a source file in a folder of its own, apart from the package and from imports, so that a
  // test can tell the original from the library's copy.
  fs::path outside_file(const std::string& name, const std::string& bytes) const {
    const fs::path file = w.world.home.root() / "outside" / name;
    knowledge::IngestAppWorld::write(file, bytes);
    return file;
  }
};

TEST(PostsAttachments, AttachPackageFileRefusesBeforeCopyingAnything) {
  PostsAttachWorld a;
  const fs::path source = a.outside_file("clip.mp4", "video bytes");
  a.w.write("plain.md", "a");
  struct Case {
    Json payload;
    Json answer;
  };
  // A blank filePath counts as missing, and a folder given as the source is answered like a file
  // that does not exist. These five calls succeed and carry the refusal in their JSON, unlike the
  // two errors below.
  for (const Case& c : std::vector<Case>{
           {{{"filePath", "pkg"}}, refused("filePath and sourcePath are required")},
           {{{"sourcePath", source.string()}, {"filePath", "  "}}, refused("filePath and sourcePath are required")},
           {{{"filePath", "plain.md"}, {"sourcePath", source.string()}}, refused("Not a manuscript package")},
           {{{"filePath", "pkg"}, {"sourcePath", (source.parent_path()).string()}}, refused("Source file not found")},
           {{{"filePath", "pkg"}, {"sourcePath", (source.string() + ".missing")}}, refused("Source file not found")}}) {
    auto answer = a.w.call("manuscripts:attach-package-file", c.payload);
    ASSERT_TRUE(answer) << c.payload.dump() << ": " << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.payload.dump();
  }
  // Package and source are both valid, so the unknown kind alone stops this call.
  auto kind = a.w.call("manuscripts:attach-package-file",
                       {{"filePath", "pkg"}, {"sourcePath", source.string()}, {"kind", "cover"}});
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message(), "kind must be one of reference-image, voice-reference, keyframe, clip, output, other");
  EXPECT_EQ(a.w.call("manuscripts:attach-package-file", {{"filePath", "../x"}, {"sourcePath", source.string()}}).error().message(),
            "Path is outside manuscripts root");
  // Checked once after all seven calls, so it covers the refusals and the errors alike.
  EXPECT_FALSE(fs::exists(a.imports()));
}

TEST(PostsAttachments, ExternalFilesNeedAPackageAndACancelledDialogWritesNothing) {
  PostsAttachWorld a;
  a.w.write("plain.md", "a");
  // Only filePath is asked for here, because the sources come from the dialog.
  EXPECT_EQ(*a.w.call("manuscripts:attach-external-files", Json::object()), refused("filePath is required"));
  EXPECT_EQ(*a.w.call("manuscripts:attach-external-files", {{"filePath", "plain.md"}}),
            refused("Not a manuscript package"));

  a.choose({});
  // A cancel is a success with an empty list, so a caller can walk imported without looking at
  // canceled first.
  EXPECT_EQ(*a.w.call("manuscripts:attach-external-files", {{"filePath", "pkg"}}),
            (Json{{"canceled", true}, {"imported", Json::array()}, {"success", true}}));
  EXPECT_FALSE(fs::exists(a.imports()));

  // A dialog that fails outright turns into a failed call, and its error text becomes the message
  // with the newline from echo removed.
  vantor::testing::write_script(a.w.world.home.root() / "zenity", "echo broken >&2; exit 2");
  auto broken = a.w.call("manuscripts:attach-external-files", {{"filePath", "pkg"}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "broken");
}

// Returns a copy of the asset records, so a test can look at them after the store access has
// ended.
std::vector<store::MediaAssetRecord> posts_media_assets(const ManuscriptsWorld& w) {
  return *persistence::with_store(*w.world.state, [](const store::AppStore& store) { return store.media_assets; });
}

TEST(PostsAttachments, AFileIsCopiedOnceAndItsBytesAreReusedAfterwards) {
  PostsAttachWorld a;
  const fs::path source = a.outside_file("Take 1.mp4", "video bytes");
  // The kind is trimmed and lower-cased, while the label is just trimmed and keeps its capital
  // letter.
  auto first = a.w.call("manuscripts:attach-package-file", {{"filePath", "pkg"},
                                                           {"sourcePath", source.string()},
                                                           {"kind", " Keyframe "},
                                                           {"label", " Opening "}});
  ASSERT_TRUE(first) << first.error();
  // On a first copy the key is absent instead of false, so a reader has to test for its presence.
  EXPECT_FALSE(first->contains("reused"));
  const Json asset = (*first)["asset"];
  EXPECT_EQ(asset["kind"], "keyframe");
  EXPECT_EQ(asset["label"], "Opening");
  // No role was sent. It comes back as null and not as a missing key, which a lookup in this const
  // object relies on.
  EXPECT_TRUE(asset["role"].is_null());
  EXPECT_EQ(asset["title"], "Take 1.mp4");
  EXPECT_TRUE(asset["mimeType"].get<std::string>().starts_with("video/")) << asset["mimeType"];
  // The name of the copy is not fixed by the test; it checks the folder and builds the expected
  // relative path from the name it finds.
  const fs::path copy = asset["absolutePath"].get<std::string>();
  EXPECT_EQ(copy.parent_path(), a.imports());
  EXPECT_EQ(asset["relativePath"], "imports/" + copy.filename().string());
  EXPECT_EQ(ManuscriptsWorld::read(copy), "video bytes");
  // The source is still there with its bytes: the file is copied, not moved.
  EXPECT_EQ(ManuscriptsWorld::read(source), "video bytes");
  EXPECT_TRUE((*first)["state"].is_object());

  // One asset must show up under the same id in three places: the store, catalog.json and the
  // package's assets.json.
  auto records = posts_media_assets(a.w);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, asset["id"]);
  EXPECT_EQ(records[0].source, "imported");
  EXPECT_EQ(records[0].bound_manuscript_path, "pkg");
  // The hash is optional in the record, so its presence is tested before its length.
  EXPECT_TRUE(records[0].content_hash && records[0].content_hash->size() == 64);
  EXPECT_TRUE(records[0].exists);
  const Json catalog = knowledge::IngestAppWorld::read_json(a.w.world.media() / "catalog.json");
  ASSERT_EQ(catalog["assets"].size(), 1u);
  EXPECT_EQ(catalog["assets"][0]["id"], asset["id"]);
  const Json assets = knowledge::IngestAppWorld::read_json(a.w.root() / "pkg" / "assets.json");
  ASSERT_EQ(assets["items"].size(), 1u);
  EXPECT_EQ(assets["items"][0]["assetId"], asset["id"]);
  EXPECT_EQ(assets["items"][0]["kind"], "keyframe");

  // The same bytes under another name: the library's asset, its title kept, nothing copied.
  const fs::path twin = a.outside_file("renamed.mp4", "video bytes");
  auto second = a.w.call("manuscripts:attach-package-file", {{"filePath", "pkg"}, {"sourcePath", twin.string()}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["reused"], true);
  EXPECT_EQ((*second)["asset"]["id"], asset["id"]);
  EXPECT_EQ((*second)["asset"]["title"], "Take 1.mp4");
  // This call sent no kind, and the keyframe given the first time does not come back, so the kind
  // belongs to the attachment and not to the shared asset.
  EXPECT_TRUE((*second)["asset"]["kind"].is_null());
  EXPECT_EQ(posts_media_assets(a.w).size(), 1u);
  // The distance to the end iterator counts the entries: one file in imports after two
  // attachments.
  EXPECT_EQ(std::distance(fs::directory_iterator(a.imports()), fs::directory_iterator()), 1);
}

TEST(PostsAttachments, ChosenFilesAreImportedAndPutOnTheirTrackOutsideVideoPackages) {
  PostsAttachWorld a;
  const fs::path voice = a.outside_file("voice.wav", "wave bytes");
  const fs::path still = a.outside_file("still.png", "png bytes");
  // The answers come back in the order of the choice, and the indexes 0 and 1 below depend on
  // that.
  a.choose({voice, still});
  auto attached = a.w.call("manuscripts:attach-external-files", {{"filePath", "pkg"}});
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ((*attached)["canceled"], false);
  const Json imported = (*attached)["imported"];
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_EQ(imported[0]["title"], "voice.wav");
  // The contents are plain words and not real media, so the expected types rest on the file
  // extensions.
  EXPECT_EQ(imported[0]["mimeType"], "audio/wav");
  EXPECT_EQ(imported[1]["title"], "still.png");
  EXPECT_EQ(imported[1]["mimeType"], "image/png");
  EXPECT_FALSE(imported[0].contains("reused"));

  const Json timeline = knowledge::IngestAppWorld::read_json(a.w.root() / "pkg" / "timeline.otio.json");
  // Collects asset ids by track name. The timeline nests twice: the children of tracks are the
  // tracks, their children are the clips, and a clip keeps its asset id in its metadata.
  std::map<std::string, std::vector<std::string>> clips_by_track;
  for (const Json& track : timeline["tracks"]["children"]) {
    for (const Json& clip : track["children"]) {
      clips_by_track[track["name"].get<std::string>()].push_back(clip["metadata"]["assetId"].get<std::string>());
    }
  }
  // Sound goes on A1 and the picture on V1, one clip each. A track that is not there would give an
  // empty list here and fail the comparison.
  EXPECT_EQ(clips_by_track["A1"], std::vector<std::string>{imported[0]["assetId"].get<std::string>()});
  EXPECT_EQ(clips_by_track["V1"], std::vector<std::string>{imported[1]["assetId"].get<std::string>()});

  // A video package takes the files into its asset list only; known bytes are reused.
  a.w.write("vid/manifest.json", R"({"kind": "video", "title": "Vid"})");
  // The first call already imported the voice file, so its bytes are known to the library by now.
  a.choose({voice});
  auto into_video = a.w.call("manuscripts:attach-external-files", {{"filePath", "vid"}});
  ASSERT_TRUE(into_video) << into_video.error();
  ASSERT_EQ((*into_video)["imported"].size(), 1u);
  EXPECT_EQ((*into_video)["imported"][0]["reused"], true);
  EXPECT_EQ((*into_video)["imported"][0]["assetId"], imported[0]["assetId"]);
  EXPECT_EQ((*into_video)["imported"][0]["mimeType"], "audio/wav");
  // The id is searched for in the raw text, so a clip would be noticed on whatever track it was
  // put.
  const std::string video_timeline = ManuscriptsWorld::read(a.w.root() / "vid" / "timeline.otio.json");
  EXPECT_EQ(video_timeline.find(imported[0]["assetId"].get<std::string>()), std::string::npos) << video_timeline;
  const Json video_assets = knowledge::IngestAppWorld::read_json(a.w.root() / "vid" / "assets.json");
  ASSERT_EQ(video_assets["items"].size(), 1u);
  EXPECT_EQ(video_assets["items"][0]["assetId"], imported[0]["assetId"]);
  // The count stays at two, voice and still, since the second use of the voice file adds no
  // record.
  EXPECT_EQ(posts_media_assets(a.w).size(), 2u);
}

}  // namespace
}  // namespace vantor::manuscripts
