/*
 * Checks two kinds of JSON document: OTIO-style timelines with their clips, and the Remotion
 * scenes used for rendering. The timeline tests start from an empty document, fill its tracks,
 * normalise it in place and then read clip summaries, whose start times depend on each clip's
 * effective length. The scene tests build scenes from clip lists, repair a stored scene and
 * convert an editor project. Many cases feed wrong types on purpose, to pin which input is
 * replaced by a default, which is skipped and which is left untouched.
 */
#include "manuscript_package/timeline.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "manuscript_package/remotion_scene.h"
#include "package_test_files.h"

namespace vantor::manuscript_package {
namespace {

using package_test_files::keys_of;

// The metadata may be any JSON, so tests can pass a string to imitate a damaged clip. Entries of
// extra land beside the metadata, not inside it, and overwrite a key of the same name; the default
// empty object adds nothing.
Json timeline_clip(Json metadata, Json extra = Json::object()) {
  Json clip{{"OTIO_SCHEMA", "Clip.2"}, {"metadata", std::move(metadata)}};
  for (auto& [key, value] : extra.items()) clip[key] = value;
  return clip;
}

// Relies on the empty timeline having V1 at index 0 and A1 at index 1. The child lists are
// replaced whole, so a caller may also plant entries that are not clips.
Json timeline_with(Json v1_clips, Json a1_clips) {
  Json timeline = create_empty_otio_timeline("T");
  timeline["tracks"]["children"][0]["children"] = std::move(v1_clips);
  timeline["tracks"]["children"][1]["children"] = std::move(a1_clips);
  return timeline;
}

TEST(TimelineDocument, EmptyTimelineHasTheWrittenShape) {
  const Json timeline = create_empty_otio_timeline("My video");
  EXPECT_EQ(keys_of(timeline),
            (std::vector<std::string>{"OTIO_SCHEMA", "global_start_time", "metadata", "name", "tracks"}));
  EXPECT_EQ(timeline["metadata"], Json({{"engine", "ai-editing"}, {"owner", "vantor"}, {"version", 1}}));
  EXPECT_EQ(timeline["name"], "My video");
  const Json& tracks = timeline["tracks"]["children"];
  // Stops the test on a wrong count, since indexing past the end of a const array is undefined
  // behaviour.
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(keys_of(tracks[0]), (std::vector<std::string>{"OTIO_SCHEMA", "children", "kind", "name"}));
  EXPECT_EQ(tracks[0]["name"], "V1");
  EXPECT_EQ(tracks[1]["kind"], "Audio");
}

TEST(TimelineDocument, EnsureTrackFindsByNameOrAppends) {
  Json timeline = create_empty_otio_timeline("T");
  // The kind matters only when a track is created: V1 already exists, so asking for "Subtitle"
  // returns it still as "Video". The result is dereferenced twice, first to unwrap it and then to
  // reach the JSON track. It is read before the next call because appending to a JSON array can
  // move its elements.
  auto v1 = ensure_timeline_track(timeline, "V1", "Subtitle");
  ASSERT_TRUE(v1);
  EXPECT_EQ((**v1)["kind"], "Video");
  auto s1 = ensure_timeline_track(timeline, "S1", "Subtitle");
  ASSERT_TRUE(s1);
  EXPECT_EQ(**s1,
            Json({{"OTIO_SCHEMA", "Track.1"}, {"children", Json::array()}, {"kind", "Subtitle"}, {"name", "S1"}}));
  EXPECT_EQ(timeline["tracks"]["children"].size(), 3u);

  Json broken{{"tracks", {{"children", "nope"}}}};
  const Json before = broken;
  // A children value that is not an array is reported as an error rather than replaced, and the
  // document stays as it was.
  EXPECT_EQ(ensure_timeline_track(broken, "V1", "Video").error().message(), "timeline tracks should be an array");
  EXPECT_EQ(broken, before);
}

TEST(TimelineDocument, ClipIdentityFollowsIdThenAssetThenName) {
  struct Case {
    Json clip;
    std::string expected;
  } cases[] = {
      {timeline_clip({{"clipId", "  clip_pkg-5 \t"}}), "clip_pkg-5"},
      {timeline_clip({{"clipId", "   "}, {"assetId", "a7"}}), "A1:a7:2"},
      {timeline_clip({{"assetId", ""}}, {{"name", "Intro"}}), "A1:Intro:2"},
      {timeline_clip(Json::object()), "A1:clip:2"},
      {timeline_clip("text", {{"media_references", {{"DEFAULT_MEDIA", {{"metadata", {{"assetId", "nested"}}}}}}}}),
       "A1:nested:2"},
      {Json("not a clip"), "A1:clip:2"},
  };
  // A stored clip id is trimmed and returned alone. Otherwise the identity is track, base and
  // index joined by colons, so "a7" on A1 at index 2 gives "A1:a7:2". Blank values fall through to
  // the next source, and an asset id in the media reference serves when the metadata is unusable.
  // Such derived identities change when a clip moves, unlike a stored id.
  for (const auto& c : cases) EXPECT_EQ(timeline_clip_identity(c.clip, "A1", 2), c.expected) << c.clip.dump();
}

TEST(TimelineDocument, ClipIdsNeverRepeat) {
  // The calls follow each other directly, so an id built only from a coarse clock would repeat and
  // fail the comparison.
  const std::string first = create_timeline_clip_id();
  const std::string second = create_timeline_clip_id();
  EXPECT_TRUE(first.starts_with("clip_pkg-"));
  EXPECT_NE(first, second);
}

TEST(TimelineDocument, NormalisationStoresIdsAndDefaults) {
  // Mixes a clip with stored settings, one with string metadata and a bare number on V1, so each
  // repair can be seen next to its neighbours.
  Json timeline =
      timeline_with(Json::array({timeline_clip({{"assetId", "a"}, {"trimInMs", 250}, {"enabled", false}, {"order", 9}}),
                                 timeline_clip("text"), 42}),
                    Json::array({timeline_clip({{"assetId", "a"}, {"addedAt", "7"}, {"clipId", " keep "}}),
                                 timeline_clip({{"assetId", ""}})}));
  normalize_package_timeline(timeline);
  const Json& v1 = timeline["tracks"]["children"][0]["children"];
  // Stored trims and the disabled flag survive, but order 9 gives way to the clip's actual index.
  // A missing duration is stored as null, not as the effective length, which leaves it
  // recognisable as unset.
  EXPECT_EQ(v1[0]["metadata"], Json({{"assetId", "a"},
                                     {"clipId", "V1:a:0"},
                                     {"durationMs", nullptr},
                                     {"enabled", false},
                                     {"order", 0},
                                     {"trimInMs", 250},
                                     {"trimOutMs", 0}}));
  // The string metadata is replaced by a full object of defaults, with an id built from the
  // fallback word "clip" and index 1.
  EXPECT_EQ(v1[1]["metadata"], Json({{"clipId", "V1:clip:1"},
                                     {"durationMs", nullptr},
                                     {"enabled", true},
                                     {"order", 1},
                                     {"trimInMs", 0},
                                     {"trimOutMs", 0}}));
  EXPECT_EQ(v1[2], 42);
  EXPECT_EQ(timeline["tracks"]["children"][1]["children"][0]["metadata"]["clipId"], "keep");

  // Two clips of one asset give two references; an empty asset id none.
  const Json& refs = timeline["metadata"]["sourceRefs"];
  ASSERT_EQ(refs.size(), 2u);
  // The order is the clip's position on its own track, so this reference has 0 although it stands
  // second in the list. A stored "addedAt" is carried over, while absent details become null or
  // empty strings.
  EXPECT_EQ(refs[1], Json({{"addedAt", "7"},
                           {"assetId", "a"},
                           {"assetKind", nullptr},
                           {"mediaPath", ""},
                           {"mimeType", ""},
                           {"order", 0},
                           {"track", "A1"}}));
  // Only the type can be checked, as the value is generated when normalisation runs.
  EXPECT_TRUE(refs[0]["addedAt"].is_string());

  // A second run changes nothing but the "addedAt" of references without their own.
  Json again = timeline;
  // Ids stay stable on the second run because the first one stored them, and a stored id takes
  // precedence over one derived from position.
  normalize_package_timeline(again);
  again["metadata"]["sourceRefs"][0]["addedAt"] = refs[0]["addedAt"];
  EXPECT_EQ(again, timeline);
}

TEST(TimelineDocument, NormalisationLeavesIllShapedDocumentsAlone) {
  Json no_children{{"tracks", {{"OTIO_SCHEMA", "Stack.1"}}}, {"metadata", Json::object()}};
  const Json before = no_children;
  // Without a children array nothing is touched, so not even an empty source reference list is
  // added to the metadata.
  normalize_package_timeline(no_children);
  EXPECT_EQ(no_children, before);

  Json no_metadata = timeline_with(Json::array({timeline_clip({{"assetId", "a"}})}), Json::array());
  no_metadata.erase("metadata");
  // Clips are still repaired when the document has no metadata object; only the source references
  // are left out, and no metadata is created to hold them.
  normalize_package_timeline(no_metadata);
  EXPECT_FALSE(no_metadata.contains("metadata"));
  EXPECT_EQ(no_metadata["tracks"]["children"][0]["children"][0]["metadata"]["clipId"], "V1:a:0");
}

TEST(TimelineDocument, SummariesRestartTimeOnEveryTrack) {
  Json timeline =
      timeline_with(Json::array({timeline_clip({{"assetId", "v"}}), timeline_clip({{"durationMs", 1000}})}),
                    Json::array({timeline_clip({{"durationMs", 4000}}), timeline_clip({{"durationMs", 10}})}));
  // Runs first so that the source references and clip orders read below exist in the document.
  normalize_package_timeline(timeline);
  const auto summaries = build_timeline_clip_summaries(timeline);
  ASSERT_EQ(summaries.tracks.size(), 2u);
  ASSERT_EQ(summaries.source_refs.size(), 1u);
  ASSERT_EQ(summaries.clips.size(), 4u);
  const Json& first = summaries.clips[0];
  EXPECT_EQ(first["durationMs"], nullptr);  // stored null stays; the span uses the effective length
  EXPECT_EQ(first["endMs"], 4000);
  EXPECT_EQ(first["name"], "v");
  EXPECT_EQ(first.size(), 20u);
  // Summaries are listed track by track, two clips each, so track * 2 is the first clip of a
  // track. Both second clips start at 4000, on V1 after a clip with no stored length and on A1
  // after one storing 4000; a running time carried across tracks would give A1 later starts.
  for (int track = 0; track < 2; ++track) {
    EXPECT_EQ(summaries.clips[track * 2]["startMs"], 0);
    EXPECT_EQ(summaries.clips[track * 2 + 1]["startMs"], 4000);
    EXPECT_EQ(summaries.clips[track * 2 + 1]["startSeconds"], 4.0);
    EXPECT_EQ(summaries.clips[track * 2 + 1]["order"], 1);
  }
  EXPECT_EQ(summaries.clips[3]["endMs"], 5000);  // 10 ms is raised to the 1000 ms minimum
  EXPECT_TRUE(build_timeline_clip_summaries(Json("x")).clips.empty());
}

TEST(TimelineDocument, EffectiveClipDuration) {
  // Builds a clip without metadata, so its kind can only come from the MIME type in the media
  // reference.
  const auto with_mime = [](const char* mime) {
    return Json{{"media_references", {{"DEFAULT_MEDIA", {{"metadata", {{"mimeType", mime}}}}}}}};
  };
  struct Case {
    Json clip;
    std::int64_t expected;
  } cases[] = {
      {timeline_clip({{"durationMs", 2500}}), 2500},
      {timeline_clip({{"durationMs", 2500.0}}), 4000},
      {timeline_clip({{"assetKind", "IMAGE"}}), 500},
      {timeline_clip({{"assetKind", "image"}, {"durationMs", 100}}), 500},
      {timeline_clip({{"durationMs", -5}}), 1000},
      {with_mime("image/png"), 500},
      {with_mime("text/plain"), 500},
      {with_mime("audio/mpeg"), 4000},
      {Json::object(), 4000},
  };
  // Only integer durations count: 2500.0 is ignored and gives the 4000 default. Integers below the
  // minimum are raised to it, so -5 gives 1000 and an image's 100 gives 500. The asset kind is
  // matched regardless of case, and "text/plain" gets the same 500 as an image.
  for (const auto& c : cases) EXPECT_EQ(timeline_clip_duration_ms(c.clip), c.expected) << c.clip.dump();
}

TEST(SceneDocument, DefaultSceneIsSizedByEnabledClips) {
  struct Case {
    Json clips;
    std::int64_t frames;
    std::int64_t base_ms;
  } cases[] = {
      {Json::array(), 90, 3000},
      {Json::array({{{"durationMs", 1000}}}), 90, 3000},
      {Json::array({{{"durationMs", 500}}, {{"durationMs", 4000}}}), 144, 4800},
      {Json::array({{{"enabled", false}, {"durationMs", 60000}}, {{"enabled", "false"}, {"durationMs", 4000}}}), 120,
       4000},
      {Json::array({{{"durationMs", 0}}, {{"durationMs", 1500.5}}, {{"durationMs", 850}}}), 206, 6867},
      {Json::array({{{"durationMs", 1}}, {{"durationMs", 1050}}, {{"durationMs", 1150}}}), 91, 3033},
  };
  // The figures imply 30 frames per second, with a clip minimum of 800 ms and a scene minimum of
  // 90 frames. Clips are rounded one by one: 1, 1050 and 1150 ms give 24 + 32 + 35 = 91 frames,
  // where rounding the 3000 ms sum would give 90. Zero and fractional lengths count as 3000 ms, so
  // the fifth case is 90 + 90 + 26 = 206. The string "false" does not disable a clip.
  for (const auto& c : cases) {
    const Json scene = build_default_remotion_scene("T", c.clips);
    EXPECT_EQ(scene["durationInFrames"], c.frames) << c.clips.dump();
    // The media length is worked back from the rounded frames, not summed from the clips: 206
    // frames are 6866.67 ms, stored as 6867.
    EXPECT_EQ(scene["baseMedia"]["durationMs"], c.base_ms) << c.clips.dump();
    ASSERT_EQ(scene["scenes"].size(), 1u);
    EXPECT_EQ(scene["scenes"][0]["durationInFrames"], c.frames);
  }
}

TEST(SceneDocument, OutputSlugAndRenderDefaults) {
  EXPECT_EQ(remotion_output_slug("我的 Video!"), "我的-Video");
  EXPECT_EQ(remotion_output_slug("  "), "vantor-motion");
  EXPECT_EQ(remotion_output_slug("!!!"), "vantor-motion");
  // Each unusable character becomes its own hyphen and runs are not collapsed, so " - " yields
  // three. Hyphens are trimmed only at the ends, and a name with nothing left falls back to the
  // default slug.
  EXPECT_EQ(remotion_output_slug("a - b"), "a---b");
  EXPECT_EQ(remotion_output_slug("Ünïcode 标题"), "n-code-标题");
  // The render mode is compared exactly: the capitalised spelling gets the ordinary codec, and
  // only the lower-case one selects the pixel format with an alpha channel.
  EXPECT_EQ(default_remotion_render_config("T", "Motion-Layer")["codec"], "h264");
  EXPECT_EQ(default_remotion_render_config("T", "motion-layer")["pixelFormat"], "yuva444p10le");
}

TEST(SceneDocument, StoredVideoSceneIsMadeWhole) {
  // The 4000 ms clip would give 120 frames if it were used for sizing, which makes the 90 expected
  // below meaningful.
  const Json summary{{"clips", Json::array({{{"durationMs", 4000}}})}};
  const Json stored{{"baseMedia", {{"outputPath", " /media/a.mp4 "}}}, {"scenes", Json::array({{{"src", " "}}})}};
  const Json scene = normalize_video_remotion_scene("T", Json::object(), Json::object(), stored, std::nullopt, summary);
  EXPECT_EQ(scene["durationInFrames"], 90);  // missing keys come from a default without clips
  EXPECT_EQ(scene["renderMode"], "full");
  // A blank scene source is filled from the base media path, trimmed for this use, while the base
  // media itself keeps its spaces.
  EXPECT_EQ(scene["scenes"][0]["src"], "/media/a.mp4");
  EXPECT_EQ(scene["scenes"][0]["assetKind"], "video");
  // A stored base media keeps its values and only gains its missing size.
  EXPECT_EQ(scene["baseMedia"], (Json{{"height", 1920}, {"outputPath", " /media/a.mp4 "}, {"width", 1080}}));
  EXPECT_EQ(normalize_video_remotion_scene("T", {}, {}, Json("x"), std::nullopt, summary),
            build_default_remotion_scene("T", Json::array()));
}

TEST(SceneDocument, EditorProjectBecomesScenes) {
  // The items are listed out of time order and mix an audio track, a disabled item, a bound one
  // and an extreme start time. One transition has spaces around its clip id, the other names the
  // item on the audio track.
  const Json project{
      {"project", {{"title", "P"}, {"fps", 25}, {"width", 720}, {"height", 1280}}},
      {"assets", Json::array({{{"id", "a"}, {"kind", "image"}, {"src", "/a.png"}}})},
      {"tracks", Json::array({{{"id", "V1"}, {"kind", "video"}}, {{"id", "A1"}, {"kind", "audio"}}})},
      {"items",
       Json::array({{{"id", "late"}, {"type", "media"}, {"assetId", "a"}, {"fromMs", 4000}},
                    {{"id", "early"}, {"type", "media"}, {"fromMs", 0}},
                    {{"id", "sound"}, {"type", "media"}, {"trackId", "A1"}},
                    {{"id", "off"}, {"type", "media"}, {"enabled", false}},
                    {{"id", "bound"}, {"type", "motion"}, {"bindItemId", "late"}},
                    {{"id", "huge"}, {"type", "motion"}, {"fromMs", std::numeric_limits<std::int64_t>::max()}}})},
      {"transitions", Json::array({{{"leftClipId", "early"}, {"rightClipId", " late "}},
                                   {{"leftClipId", "early"}, {"rightClipId", "sound"}}})}};
  const Json scene = build_remotion_config_from_editor_project(project);
  EXPECT_EQ(scene["version"], 1);
  EXPECT_EQ(scene["fps"], 25);
  EXPECT_EQ(scene["title"], "P");
  // Six items yield three scenes, and "early" comes first although "late" is listed before it.
  ASSERT_EQ(scene["scenes"].size(), 3u);
  EXPECT_EQ(scene["scenes"][0]["clipId"], "early");
  EXPECT_EQ(scene["scenes"][1]["clipId"], "late");
  // At 25 frames per second, 4000 ms is frame 100; the source on the next line is looked up
  // through the item's asset id.
  EXPECT_EQ(scene["scenes"][1]["startFrame"], 100);
  EXPECT_EQ(scene["scenes"][1]["src"], "/a.png");
  EXPECT_EQ(scene["transitions"].size(), 1u);
  // The largest 64-bit start time multiplied by 25 no longer fits in 64 bits, although the result
  // after dividing by 1000 does. A wrapped product could turn the length negative.
  EXPECT_GT(scene["durationInFrames"].get<std::int64_t>(), 0);

  // Frame positions past the 64-bit range stop at its end instead of wrapping around.
  Json fast = project;
  // At a million frames per second the result itself is a thousand times too large for 64 bits, so
  // the length must stop at the maximum.
  fast["project"]["fps"] = 1000000;
  EXPECT_EQ(build_remotion_config_from_editor_project(fast)["durationInFrames"],
            std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace vantor::manuscript_package
