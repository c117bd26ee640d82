/*
 * Pins down how an editor project document is built, normalised, summarised and loaded from a
 * package folder. The first group of tests calls the building and reading functions on values in
 * memory: default document, track kinds, asset kinds, then the order of tracks and items that the
 * timeline summary relies on. The second group goes through ensure_editor_project on a temporary
 * folder, where the result depends on which files lie beside the document. There the returned
 * value and the bytes on disk are compared, because a load may build, repair, move aside or leave
 * the document alone.
 */
#include "manuscript_package/editor_project.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "package_test_files.h"
#include "support/temp_home.h"

namespace vantor::manuscript_package {
namespace {

namespace fs = std::filesystem;
using namespace package_test_files;

// An element without an id shows up as "?", so a lost id is visible in a failed comparison. An id
// that is present but not a string makes value() throw instead.
std::vector<std::string> ids_of(const std::vector<const Json*>& values) {
  std::vector<std::string> ids;
  for (const Json* value : values) ids.push_back(value->value("id", std::string("?")));
  return ids;
}

// The pointers refer into the caller's array and are used up before this returns, so they can't
// outlive it.
std::vector<std::string> ids_of(const Json& values) {
  std::vector<const Json*> pointers;
  for (const Json& value : values) pointers.push_back(&value);
  return ids_of(pointers);
}

TEST(EditorProjectDocument, DefaultDocumentShape) {
  const Json project = build_default_editor_project("Title", "Body", 1080, 1920, 30);
  EXPECT_EQ(keys_of(project), (std::vector<std::string>{"ai", "animationLayers", "assets", "items", "project", "script",
                                                        "stage", "tracks", "version"}));
  EXPECT_EQ(project["project"]["ratioPreset"], "9:16");
  // Equal sides give the same preset as a wide frame, so 1080 by 1080 reports "16:9"; the preset
  // is a choice between named shapes here, not the computed ratio.
  EXPECT_EQ(build_default_editor_project("T", "", 1080, 1080, 30)["project"]["ratioPreset"], "16:9");
  EXPECT_TRUE(project["project"]["id"].get<std::string>().starts_with("editor-project-"));
  EXPECT_EQ(project["script"]["body"], "Body");
  EXPECT_EQ(ids_of(project["tracks"]), (std::vector<std::string>{"V1", "A1", "S1", "T1", "M1"}));
  EXPECT_EQ(project["ai"]["motionPrompt"], kDefaultMotionPrompt);
  EXPECT_EQ(project["ai"]["scriptApproval"]["status"], "pending");
  EXPECT_TRUE(project["ai"]["scriptApproval"]["lastScriptUpdateAt"].is_number_integer());
  // Checked in the text because a JSON integer 1 compares equal to 1.0; only the written form
  // shows that the volume stayed a floating-point number.
  EXPECT_NE(dump_pretty(project).find("\"volume\": 1.0"), std::string::npos);
}

TEST(EditorProjectDocument, TrackKindsUiAndAssetKinds) {
  // Outer spaces and letter case don't matter, and names that match nothing, even empty or blank
  // ones, count as video. The last three names begin with a multi-byte UTF-8 character and still
  // land on subtitle or audio, so the first byte alone can't decide the kind.
  for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{{" s2 ", "subtitle"},
                                                                                   {"Caption", "subtitle"},
                                                                                   {"voice", "video"},
                                                                                   {"V1", "video"},
                                                                                   {"", "video"},
                                                                                   {"   ", "video"},
                                                                                   {"Music", "motion"},
                                                                                   {"a1", "audio"},
                                                                                   {"text", "text"},
                                                                                   {"\xC5\xBFub", "subtitle"},
                                                                                   {"\xC3\x9F", "subtitle"},
                                                                                   {"\xE1\xBA\x9Ax", "audio"}}) {
    EXPECT_EQ(editor_track_kind_for_name(name), kind) << name;
  }

  const Json stored{{"V1", {{"muted", true}, {"volume", 0.3}, {"height", 80}}}, {"X", "not an object"}};
  // The kind passed in matters as much as the stored values. As video, the stored mute and volume
  // are overridden (true becomes false, 0.3 becomes 1.0) while the height of 80 survives; as audio
  // the same record keeps its 0.3.
  const Json video = track_ui_value("V1", stored, "video");
  EXPECT_EQ(video["muted"], false);
  EXPECT_EQ(video["volume"], 1.0);
  EXPECT_EQ(video["height"], 80);
  EXPECT_EQ(track_ui_value("V1", stored, "audio")["volume"], 0.3);
  // A stored entry that isn't an object is treated as absent and gives the plain defaults.
  EXPECT_EQ(track_ui_value("X", stored, "audio"), editor_track_ui_default());

  // The MIME type is asked first, whatever its case, so "image/png" beats the path "a.mp3". A type
  // that names no media kind leaves the decision to the extension, as with "A.WAV", and when
  // neither helps the answer is video.
  struct Case {
    std::optional<std::string> mime, path;
    const char* kind;
  } cases[] = {
      {"VIDEO/MP4", std::nullopt, "video"},
      {"image/png", "a.mp3", "image"},
      {"application/octet-stream", "A.WAV", "audio"},
      {std::nullopt, "x.mp4?t=1", "video"},
      {std::nullopt, "a.jpeg", "image"},
      {std::nullopt, "abc", "video"},
      {std::nullopt, " clip.FLAC ", "audio"},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_editor_asset_kind(c.mime, c.path), c.kind) << c.path.value_or("");

  // The two assets with id "a" share one entry and the later one replaces the earlier, so n ends
  // up as 2 and the four elements leave two entries.
  const auto assets = editor_project_assets_map(
      Json{{"assets", Json::array({{{"id", "a"}, {"n", 1}}, {{"id", 5}}, {{"id", "a"}, {"n", 2}}, {{"id", ""}}})}});
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets.at("a")["n"], 2);
}

TEST(EditorProjectDocument, SummaryOrderOfTracksAndItems) {
  // The input mixes sound values with missing, mistyped and repeated ones, so that the fallback
  // rules decide much of the order expected below.
  const Json project{
      {"tracks", Json::array({{{"id", "V1"}, {"order", 0}},
                              {{"id", "A1"}, {"order", 0}},
                              {{"id", "S1"}, {"order", -1}},
                              {{"id", 7}},
                              {{"id", "T1"}, {"order", 2.5}},
                              {{"id", "M1"}, {"order", "2"}},
                              {{"id", "S1"}, {"order", -1}, {"kind", "subtitle"}, {"ui", {{"hidden", true}}}}})},
      {"items", Json::array({{{"id", "c"}, {"trackId", "V1"}, {"fromMs", 3000}},
                             {{"id", "a"}, {"trackId", "V1"}, {"fromMs", -100}},
                             {{"id", "m1"}, {"trackId", "V1"}},
                             {{"id", "f"}, {"trackId", "V1"}, {"fromMs", 1000.0}},
                             {{"id", "nt"}},
                             {{"id", "mo"}, {"type", "motion"}, {"trackId", "V1"}},
                             {{"id", "x"}, {"trackId", "Z9"}},
                             {{"id", "t"}, {"trackId", "S1"}, {"type", "text"}, {"style", {{"b", 1}}}}})}};
  // S1 leads with order -1. The orders 2.5 and "2" aren't integers and count as 0, so A1, M1, T1
  // and V1 tie and are sorted by id. The track with the numeric id 7 is dropped, and the repeated
  // S1 appears once.
  EXPECT_EQ(ids_of(ordered_editor_tracks(project)), (std::vector<std::string>{"S1", "A1", "M1", "T1", "V1"}));
  // A missing fromMs and the floating-point 1000.0 both count as 0, and ties keep document order,
  // which is why "m1", "f" and "nt" follow one another before "c" at 3000. "nt" names no track and
  // is taken as being on V1, while the motion item is left out.
  EXPECT_EQ(ids_of(editor_track_items(project, "V1")), (std::vector<std::string>{"a", "m1", "f", "nt", "c"}));

  const Json summary = build_timeline_summary_from_editor_project(project);
  EXPECT_EQ(summary["trackCount"], 5);
  // One clip on S1 and five on V1 make six; the motion item and the item on the unknown track Z9
  // don't count.
  EXPECT_EQ(summary["clipCount"], 6);
  EXPECT_EQ(summary["trackNames"], Json({"S1", "A1", "M1", "T1", "V1"}));
  // Of the two S1 records the later one is used, since the earlier has no ui and would have given
  // the defaults.
  EXPECT_EQ(summary["trackUi"]["S1"], Json({{"hidden", true}}));
  EXPECT_EQ(summary["trackUi"]["V1"], editor_track_ui_default());
  // Clips follow track order, so the text item on S1 comes first although it is last in the
  // document. Its one style is reported under both style keys.
  const Json& text = summary["clips"][0];
  EXPECT_EQ(text["assetKind"], "text");
  EXPECT_EQ(text["textStyle"], Json({{"b", 1}}));
  EXPECT_EQ(text["subtitleStyle"], Json({{"b", 1}}));
  EXPECT_EQ(text["trackKind"], "subtitle");
  const Json& media = summary["clips"][2];  // "m1": no fromMs, no asset
  EXPECT_EQ(media["clipId"], "m1");
  EXPECT_EQ(media["name"], "素材");
  EXPECT_EQ(media["assetKind"], "video");
  EXPECT_EQ(media["startMs"], 0);
  // With neither a start nor a duration, the clip begins at 0 and gets a length of 3000 ms.
  EXPECT_EQ(media["endMs"], 3000);
  // The order is the position within the track: "m1" is second on V1, hence 1, although it is the
  // third clip of the summary.
  EXPECT_EQ(media["order"], 1);
  EXPECT_EQ(media["mediaPath"], nullptr);
  // Tracks come from the tracks array alone; items that mention V1 don't bring it into being.
  EXPECT_EQ(build_timeline_summary_from_editor_project(Json{{"items", project["items"]}})["trackCount"], 0);
}

class EditorProjectLoad : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Members are initialised in declaration order, so home must stay above folder and folder above
  // file. The ".final" ending matters too, because the title test expects it to be cut off.
  fs::path folder = home.root() / "manuscripts" / "clip.final";
  fs::path file = folder / "editor.project.json";
};

TEST_F(EditorProjectLoad, MissingDocumentIsBuiltFromTheOlderFilesAndWritten) {
  write_json(folder / "manifest.json", {{"packageKind", "video"}});
  write_text(folder / "script.md", "Hello");
  // The second element isn't an object; it still becomes an asset, with a generated id and a
  // placeholder title, rather than being dropped.
  write_json(folder / "assets.json", {{"items", Json::array({{{"assetId", "a1"}, {"mimeType", "image/png"}}, "odd"})}});
  write_json(folder / "scene-ui.json", {{"focusedGroupId", "g"}});
  write_json(
      folder / "timeline.otio.json",
      {{"tracks",
        {{"children",
          Json::array({{{"name", "V1"},
                        {"kind", "Video"},
                        {"children", Json::array({{{"metadata", {{"assetId", "a1"}, {"clipId", "c1"}}}},
                                                  {{"metadata", {{"assetKind", "text"}}}, {"name", "Hi"}}})}}})}}}});
  auto project = ensure_editor_project(folder);
  ASSERT_TRUE(project) << project.error();
  // The returned value has to be what was written, otherwise the next load would start from
  // something else.
  EXPECT_EQ(read_json(file), *project);
  // The manifest holds no title, so the folder name without its extension takes its place.
  EXPECT_EQ((*project)["project"]["title"], "clip");
  EXPECT_EQ((*project)["script"]["body"], "Hello");
  // The timeline names V1 alone. T1 and M1 are there because the text clip is moved to the former
  // and the scene's motion item needs the latter.
  EXPECT_EQ(ids_of((*project)["tracks"]), (std::vector<std::string>{"M1", "T1", "V1"}));
  const Json& items = (*project)["items"];
  ASSERT_EQ(items.size(), 3u);  // media, text, and the default scene's motion item
  EXPECT_EQ(items[0]["id"], "c1");
  EXPECT_EQ(items[1]["type"], "text");
  EXPECT_EQ(items[1]["trackId"], "T1");
  EXPECT_EQ(items[1]["text"], "Hi");
  EXPECT_EQ(items[2]["type"], "motion");
  EXPECT_EQ((*project)["assets"][0]["kind"], "image");
  EXPECT_EQ((*project)["assets"][1]["title"], "素材");
  EXPECT_TRUE((*project)["assets"][1]["id"].get<std::string>().starts_with("asset-"));
  EXPECT_EQ((*project)["stage"]["focusedGroupId"], "g");
  // The scene-ui file gave a focused group but no item order, so the stage takes the one and fills
  // in an empty array for the other.
  EXPECT_EQ((*project)["stage"]["itemOrder"], Json::array());
}

TEST_F(EditorProjectLoad, CompleteDocumentKeepsItsBytes) {
  Json project = build_default_editor_project("T", "", 1080, 1080, 30);
  // The motion item keeps the load from taking scenes into the document, which would change it and
  // cause a write.
  project["items"] = Json::array({{{"type", "motion"}}});
  // The one-space indent makes a rewrite visible: the same values printed with another indent
  // would pass the value comparison but fail the byte comparison.
  const std::string text = project.dump(1);
  write_text(file, text);
  auto loaded = ensure_editor_project(folder);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, project);
  EXPECT_EQ(read_text(file), text);
}

TEST_F(EditorProjectLoad, RepairsAddOnlyMissingDefaults) {
  write_json(file,
             {{"ai", "text"}, {"animationLayers", Json::array()}, {"items", Json::array({{{"type", "motion"}}})}});
  auto loaded = ensure_editor_project(folder);
  ASSERT_TRUE(loaded);
  // A value of the wrong type counts as missing, so the string is replaced by the whole default
  // object. Unlike in a freshly built document, the script update time is null here.
  EXPECT_EQ((*loaded)["ai"], Json({{"lastEditBrief", nullptr},
                                   {"lastMotionBrief", nullptr},
                                   {"motionPrompt", kDefaultMotionPrompt},
                                   {"scriptApproval",
                                    {{"confirmedAt", nullptr},
                                     {"lastScriptUpdateAt", nullptr},
                                     {"lastScriptUpdateSource", nullptr},
                                     {"status", "pending"}}}}));
  EXPECT_EQ(read_json(file), *loaded);

  // Without motion the scene document's scenes become layers and motion items.
  write_json(file, {{"items", Json::array({{{"type", "media"}}})}});
  write_json(folder / "remotion.scene.json",
             {{"fps", 25}, {"scenes", Json::array({{{"id", "s1"}, {"startFrame", 50}, {"durationInFrames", 25}}})}});
  loaded = ensure_editor_project(folder);
  ASSERT_TRUE(loaded);
  ASSERT_EQ((*loaded)["animationLayers"].size(), 1u);
  // Frames are turned into milliseconds with the scene's own rate: at 25 frames a second, frame 50
  // is 2000 ms and 25 frames last 1000 ms.
  EXPECT_EQ((*loaded)["animationLayers"][0]["fromMs"], 2000);
  EXPECT_EQ((*loaded)["animationLayers"][0]["durationMs"], 1000);
  EXPECT_EQ((*loaded)["transitions"], Json::array());
  // The motion item is added behind the existing media item, which stays where it was.
  ASSERT_EQ((*loaded)["items"].size(), 2u);
  EXPECT_EQ((*loaded)["items"][1]["id"], "s1");

  // A top-level array with no scenes to take comes back as it is, unwritten.
  fs::remove(folder / "remotion.scene.json");
  write_text(file, "[1]");
  loaded = ensure_editor_project(folder);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, Json::array({1}));
  EXPECT_EQ(read_text(file), "[1]");
  // Even an empty scene object gives the load something to store, and an array has no place for
  // it, so the same kind of document that just came back untouched is now an error.
  write_json(folder / "remotion.scene.json", {{"scenes", Json::array({Json::object()})}});
  EXPECT_EQ(ensure_editor_project(folder).error().message(), "Editor project must be an object");
}

TEST_F(EditorProjectLoad, DamagedDocumentIsMovedAsideBeforeTheRepair) {
  // Text that doesn't parse isn't a failure: the load goes on with defaults, but the old bytes
  // must survive under another name.
  write_text(file, "{ \"items\": [ broken");
  auto loaded = ensure_editor_project(folder);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)["ai"]["motionPrompt"], kDefaultMotionPrompt);
  EXPECT_EQ(read_json(file), *loaded);
  std::vector<std::string> aside;
  // The end of the new name isn't known in advance, so the file is found by its prefix.
  for (const std::string& name : entry_names(folder)) {
    if (name.starts_with("editor.project.json.damaged-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(folder / aside[0]), "{ \"items\": [ broken");
}

TEST(EditorProjectLoadNames, FolderWithoutUsableNameIsUntitled) {
  testing::TempHome home;
  // The byte 0xff can't occur in UTF-8, so this name can't serve as a JSON string and the title
  // falls back. The file system has to accept such names, as those on Linux commonly do.
  const fs::path folder = home.root() / "bad\xff";
  fs::create_directories(folder);
  auto loaded = ensure_editor_project(folder);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["project"]["title"], "Untitled");
}

}  // namespace
}  // namespace vantor::manuscript_package
