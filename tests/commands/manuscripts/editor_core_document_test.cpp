/*
 * Checks the functions that edit an editor project held as one JSON value: timeline normalization,
 * creation of missing tracks and layers, and the script approval state under "ai". Each test
 * builds a small project literal, lets a function change it in place, then compares the resulting
 * JSON. Most failures are checked by their exact message, and some tests also check that a failed
 * call left the project as it was. Normalization ties the arrays together: tracks decide the order
 * of items and layers, and layers in turn decide which motion items exist.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "manuscripts/editor/editor_ai_state.h"
#include "manuscripts/editor/editor_document.h"

namespace vantor::manuscripts {
namespace {

// The order is taken as Json rather than int so that a test can pass 0, 2.0 or 5.5 and keep the
// number's type, which the code under test treats differently. The id doubles as the name.
Json editor_core_track(const std::string& id, const std::string& kind, Json order) {
  return Json{{"id", id}, {"kind", kind}, {"name", id}, {"order", std::move(order)}};
}

// Start and duration are Json for the same reason as a track's order: 1500.5 has to arrive as a
// float.
Json editor_core_item(const std::string& id, const std::string& track, Json from, Json duration) {
  return Json{{"id", id}, {"type", "media"}, {"trackId", track}, {"fromMs", std::move(from)},
              {"durationMs", std::move(duration)}};
}

// "id@fromMs" of every item, in array order.
std::vector<std::string> editor_core_layout(const Json& project) {
  std::vector<std::string> out;
  for (const Json& item : project["items"]) {
    out.push_back(item.value("id", std::string("?")) + "@" + item["fromMs"].dump());
  }
  return out;
}

using Layout = std::vector<std::string>;

TEST(EditorCoreDocument, ItemsAreSortedPackedOnThePrimaryVideoTrackAndPushedRightElsewhere) {
  // Items are listed out of time order and tracks out of display order, so neither array can pass
  // by keeping its input order. V2 comes before V1 in the array but has order 5 against 1, which
  // makes V1 the first video track.
  Json project{{"tracks", Json::array({editor_core_track("T1", "text", 0), editor_core_track("V2", "video", 5),
                                       editor_core_track("V1", "video", 1)})},
               {"items", Json::array({editor_core_item("late", "V1", 5000, 2000),
                                      editor_core_item("early", "V1", 1000, 3000),
                                      editor_core_item("t-b", "T1", 2000, 1000),
                                      editor_core_item("t-a", "T1", 0, 4000),
                                      editor_core_item("t-neg", "T1", -50, 10),
                                      editor_core_item("v2-a", "V2", 700, 100),
                                      editor_core_item("v2-b", "V2", 5000, 100),
                                      editor_core_item("orphan", "gone", 123, 1),
                                      Json{{"id", "no-track"}, {"fromMs", 9}}})}};
  // On T1, t-neg takes 0 to 10, t-a wants 0 but starts at 10 and ends at 4010, and t-b wants 2000
  // but has to wait until 4010. On V1, early loses its gap and runs 0 to 3000, so late moves back
  // from 5000 to 3000.
  ASSERT_TRUE(normalize_editor_project_timeline(project));
  // T1 first (order 0): the negative start sorts first and moves to the cursor, the
  // overlap is pushed right. V1 is the primary track (first video in display order): packed
  // from 0. V2 keeps its gaps. Items of no known track stay at the end, unchanged.
  EXPECT_EQ(editor_core_layout(project),
            (Layout{"t-neg@0", "t-a@10", "t-b@4010", "early@0", "late@3000", "v2-a@700", "v2-b@5000", "orphan@123",
                    "no-track@9"}));
  // The tracks array itself keeps its order.
  EXPECT_EQ(project["tracks"][0]["id"], "T1");
  EXPECT_EQ(project["tracks"][2]["id"], "V1");
}

TEST(EditorCoreDocument, FractionalOrdersAndTimesReadAsZero) {
  // If 2.0 were read as 2, V1 with order 1 would come first and "b" would lead the layout.
  Json project{{"tracks", Json::array({editor_core_track("V1", "video", 1), editor_core_track("T1", "text", 2.0)})},
               {"items", Json::array({editor_core_item("a", "T1", 1500.5, 100), editor_core_item("b", "V1", 0, 500),
                                      editor_core_item("c", "T1", 200, 100)})}};
  // With its start read as 0, "a" covers 0 to 100, and "c" keeps its own start of 200 because T1
  // is a text track, where gaps stay.
  ASSERT_TRUE(normalize_editor_project_timeline(project));
  // "order" 2.0 counts as 0, so T1 comes before V1; "fromMs" 1500.5 counts as 0.
  EXPECT_EQ(editor_core_layout(project), (Layout{"a@0", "c@200", "b@0"}));
}

TEST(EditorCoreDocument, AnimationLayersAreLaidOutAndMotionItemsRebuiltFromThem) {
  // The layers are given in the order L1, L2, Lx, L0, with starts and durations partly absent. The
  // item "stale" has no layer behind it, and M9 is not among the tracks.
  Json project{
      {"tracks", Json::array({editor_core_track("V1", "video", 0), editor_core_track("M1", "motion", 1)})},
      {"items", Json::array({editor_core_item("clip", "V1", 0, 1000),
                             Json{{"id", "stale"}, {"type", "motion"}, {"trackId", "M1"}}})},
      {"animationLayers",
       Json::array({Json{{"id", "L1"}, {"trackId", "M1"}},
                    Json{{"id", "L2"}, {"trackId", "M1"}, {"durationMs", 120}},
                    Json{{"id", "Lx"}, {"trackId", "M9"}, {"fromMs", 77}},
                    Json{{"id", "L0"}, {"trackId", "M1"}, {"fromMs", 100}, {"durationMs", 1000},
                         {"bindings", Json::array({Json{{"type", "clip"}, {"targetId", "clip"}}})}}})}};
  ASSERT_TRUE(normalize_editor_project_timeline(project));
  const Json& layers = project["animationLayers"];
  ASSERT_EQ(layers.size(), 4u);
  // Both layers without a start sort first (array position breaks the tie), each gets at
  // least 300 ms and starts where the previous one ended.
  EXPECT_EQ(layers[0]["id"], "L1");
  // L1 has neither start nor duration, so it runs 0 to 300. L2 asks for 120 ms, is raised to 300
  // and ends at 600. L0 wants to start at 100 and is therefore pushed to 600.
  EXPECT_EQ(layers[0]["fromMs"], 0);
  EXPECT_EQ(layers[0]["durationMs"], 300);
  // zIndex is written from the layer's place on the track, counting from 0; none of the input
  // layers had one.
  EXPECT_EQ(layers[0]["zIndex"], 0);
  EXPECT_EQ(layers[1]["id"], "L2");
  EXPECT_EQ(layers[1]["fromMs"], 300);
  EXPECT_EQ(layers[1]["durationMs"], 300);
  EXPECT_EQ(layers[1]["zIndex"], 1);
  EXPECT_EQ(layers[2]["id"], "L0");
  EXPECT_EQ(layers[2]["fromMs"], 600);
  // Comparing the whole object also proves that no zIndex or durationMs was added to this layer.
  EXPECT_EQ(layers[2]["zIndex"], 2);
  // A layer of no motion track keeps its values and moves to the end.
  EXPECT_EQ(layers[3], (Json{{"id", "Lx"}, {"trackId", "M9"}, {"fromMs", 77}}));

  std::vector<std::string> motion_ids;
  for (const Json& item : project["items"]) {
    if (item["type"] == "motion") motion_ids.push_back(item["id"]);
  }
  // "stale" is gone, and Lx gets an item although its track is unknown: motion items depend on the
  // layers alone, in their new order.
  EXPECT_EQ(motion_ids, (std::vector<std::string>{"L1", "L2", "L0", "Lx"}));
  // Index 3 follows from the layout: clip on V1 comes first, then L1, L2 and L0 on M1.
  const Json& bound = project["items"][3];
  EXPECT_EQ(bound["id"], "L0");
  // The target of the layer's "clip" binding ends up as a flat field on the item, which also takes
  // the layer's final start rather than the 100 it asked for.
  EXPECT_EQ(bound["bindItemId"], "clip");
  EXPECT_EQ(bound["fromMs"], 600);
}

TEST(EditorCoreDocument, MotionItemsFollowTheLayersEvenWithoutAMotionTrack) {
  // With no tracks at all, the layer cannot be laid out and keeps its start of 5, yet "old" is
  // still replaced by an item for "L".
  Json with_layers{{"tracks", Json::array()},
                   {"items", Json::array({Json{{"id", "old"}, {"type", "motion"}}})},
                   {"animationLayers", Json::array({Json{{"id", "L"}, {"trackId", "M1"}, {"fromMs", 5}}})}};
  ASSERT_TRUE(normalize_editor_project_timeline(with_layers));
  ASSERT_EQ(with_layers["items"].size(), 1u);
  EXPECT_EQ(with_layers["items"][0]["id"], "L");
  EXPECT_EQ(with_layers["animationLayers"][0], (Json{{"id", "L"}, {"trackId", "M1"}, {"fromMs", 5}}));

  // Neither "tracks" nor "animationLayers" is present. The call still succeeds and drops the
  // motion item, since no layer stands for it; "keep" has no type and survives.
  Json without_layers{{"items", Json::array({Json{{"id", "old"}, {"type", "motion"}}, Json{{"id", "keep"}}})}};
  ASSERT_TRUE(normalize_editor_project_timeline(without_layers));
  EXPECT_EQ(without_layers["items"], Json::array({Json{{"id", "keep"}}}));

  // "items" is the one array that normalization insists on.
  Json no_items{{"tracks", Json::array()}};
  EXPECT_EQ(normalize_editor_project_timeline(no_items).error().message(), "Editor project items missing");
}

TEST(EditorCoreDocument, TrackHelpersAddOnlyWhatIsMissing) {
  Json project{{"tracks", Json::array({editor_core_track("V1", "video", 2), editor_core_track("A1", "audio", 5.5),
                                       editor_core_track("X", "text", 0)})}};
  // A track with this id exists already, so the call succeeds and the count stays at three.
  ASSERT_TRUE(ensure_editor_track(project, "V1"));
  EXPECT_EQ(project["tracks"].size(), 3u);
  ASSERT_TRUE(ensure_editor_track(project, "S1"));
  // The kind comes from the id here: "S1" yields a subtitle track. Its order is one above the
  // largest whole order so far, 2 + 1 = 3.
  EXPECT_EQ(project["tracks"][3], (Json{{"id", "S1"},
                                        {"kind", "subtitle"},
                                        {"name", "S1"},
                                        {"order", 3},
                                        {"ui",
                                         {{"collapsed", false},
                                          {"hidden", false},
                                          {"locked", false},
                                          {"muted", false},
                                          {"solo", false},
                                          {"volume", 1.0}}}}));
  // Largest whole order is 3 (S1); 5.5 is skipped.
  ASSERT_TRUE(ensure_motion_track(project));
  EXPECT_EQ(project["tracks"][4]["id"], "M1");
  EXPECT_EQ(project["tracks"][4]["kind"], "motion");
  EXPECT_EQ(project["tracks"][4]["order"], 4);
  // nlohmann treats 1 and 1.0 as equal, so the object comparison above would accept an integer
  // volume. This check pins the stored type.
  EXPECT_TRUE(project["tracks"][4]["ui"]["volume"].is_number_float());

  Json empty{{"tracks", Json::array()}};
  ASSERT_TRUE(ensure_motion_track(empty));
  EXPECT_EQ(empty["tracks"][0]["order"], 0);
  // The id alone decides: a video track named M1 is enough for no motion track to be added.
  Json taken{{"tracks", Json::array({editor_core_track("M1", "video", 0)})}};
  ASSERT_TRUE(ensure_motion_track(taken));
  EXPECT_EQ(taken["tracks"].size(), 1u);

  // A value of the wrong type is reported in the same way as an absent one and is not replaced by
  // an array.
  Json broken{{"tracks", "nope"}};
  EXPECT_EQ(ensure_motion_track(broken).error().message(), "Editor project tracks missing");
  EXPECT_EQ(ensure_editor_track(broken, "S1").error().message(), "Editor project tracks missing");
  EXPECT_EQ(editor_project_items_mut(broken).error().message(), "Editor project items missing");
  // The failed lookup of items must not leave an empty "items" behind.
  EXPECT_FALSE(broken.contains("items"));

  // Layers are handled differently from tracks and items: a value that is not an array is replaced
  // by an empty one, and only a project that is no object is an error.
  Json layers_object{{"animationLayers", Json::object()}};
  ASSERT_TRUE(editor_project_animation_layers_mut(layers_object));
  EXPECT_EQ(layers_object["animationLayers"], Json::array());
  Json array_project = Json::array();
  EXPECT_EQ(editor_project_animation_layers_mut(array_project).error().message(), "Editor project must be an object");
}

TEST(EditorCoreAiState, DefaultsFillOnlyWhatIsMissing) {
  // "ai" holds a string here, so the whole object has to be built in its place.
  Json project{{"ai", "text"}};
  ASSERT_TRUE(ensure_editor_project_ai_state(project));
  EXPECT_EQ(project["ai"], (Json{{"lastEditBrief", nullptr},
                                 {"lastMotionBrief", nullptr},
                                 {"motionPrompt",
                                  "请根据当前时间线和脚本，生成适合短视频的对象动画与节奏设计。默认不要额外标题、说明或字幕。"},
                                 {"scriptApproval",
                                  {{"confirmedAt", nullptr},
                                   {"lastScriptUpdateAt", nullptr},
                                   {"lastScriptUpdateSource", nullptr},
                                   {"status", "pending"}}}}));

  // An empty prompt counts as present and is not overwritten by the default text; the same holds
  // for a status that is already set.
  Json kept{{"ai", {{"motionPrompt", ""}, {"scriptApproval", {{"status", "confirmed"}}}}}};
  ASSERT_TRUE(ensure_editor_project_ai_state(kept));
  EXPECT_EQ(kept["ai"]["motionPrompt"], "");
  EXPECT_EQ(kept["ai"]["scriptApproval"]["status"], "confirmed");

  Json array_project = Json::array();
  EXPECT_EQ(ensure_editor_project_ai_state(array_project).error().message(), "Editor project must be an object");
  EXPECT_EQ(confirm_editor_project_script(array_project).error().message(), "Editor project must be an object");
  EXPECT_EQ(mark_editor_project_script_pending(array_project, "x", "user").error().message(),
            "Editor project must be an object");
  EXPECT_EQ(upsert_editor_project_last_subtitle_transcription(array_project, "i", "subtitles/a.srt", 1).error().message(),
            "Editor project must be an object");
  // None of the four refused calls turned the array into an object or added to it.
  EXPECT_EQ(array_project, Json::array());
}

TEST(EditorCoreAiState, ApprovalMovesBetweenPendingAndConfirmed) {
  Json project = Json::object();
  auto confirmed = confirm_editor_project_script(project);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ((*confirmed)["status"], "confirmed");
  // No script update was ever recorded, so the confirmation fills in this time along with its own.
  ASSERT_TRUE((*confirmed)["lastScriptUpdateAt"].is_number_integer());
  ASSERT_TRUE((*confirmed)["confirmedAt"].is_number_integer());
  EXPECT_EQ(*confirmed, project["ai"]["scriptApproval"]);

  // A second confirmation keeps the first update time.
  project["ai"]["scriptApproval"]["lastScriptUpdateAt"] = 42;
  // 42 stands out from a current clock time, so its survival shows that the field was not written
  // again.
  auto again = confirm_editor_project_script(project);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["lastScriptUpdateAt"], 42);

  // "script" is made a string on purpose: marking has to replace it with an object before it can
  // store the body. The two briefs are set so that their clearing can be seen.
  project["script"] = "a string";
  project["ai"]["lastEditBrief"] = "edit";
  project["ai"]["lastMotionBrief"] = "motion";
  ASSERT_TRUE(mark_editor_project_script_pending(project, "新脚本", ""));
  EXPECT_EQ(project["script"], (Json{{"body", "新脚本"}}));
  const Json& approval = project["ai"]["scriptApproval"];
  EXPECT_EQ(approval["status"], "pending");
  EXPECT_EQ(approval["confirmedAt"], nullptr);
  // An empty source is stored as given, not turned into null.
  EXPECT_EQ(approval["lastScriptUpdateSource"], "");
  EXPECT_TRUE(approval["lastScriptUpdateAt"].is_number_integer());
  // Unlike a confirmation, marking the script pending does overwrite the earlier update time.
  EXPECT_NE(approval["lastScriptUpdateAt"], 42);
  // Both briefs are reset to null when a new script arrives.
  EXPECT_EQ(project["ai"]["lastEditBrief"], nullptr);
  EXPECT_EQ(project["ai"]["lastMotionBrief"], nullptr);
}

TEST(EditorCoreAiState, TranscriptionRecordIsReplacedWhole) {
  Json project{{"ai", {{"lastSubtitleTranscription", {{"extra", 1}, {"segmentCount", 9}}}}}};
  // The old record has a key of its own and a count of 9. Merging would keep "extra", and treating
  // 0 as absent would keep the 9.
  ASSERT_TRUE(upsert_editor_project_last_subtitle_transcription(project, "item-1", "subtitles/item-1.srt", 0));
  const Json& record = project["ai"]["lastSubtitleTranscription"];
  EXPECT_FALSE(record.contains("extra"));
  EXPECT_EQ(record["segmentCount"], 0);
  EXPECT_EQ(record["sourceItemId"], "item-1");
  EXPECT_EQ(record["subtitleFile"], "subtitles/item-1.srt");
  EXPECT_TRUE(record["updatedAt"].is_number_integer());
  // The upsert also fills in the default "ai" state, which held no approval before.
  EXPECT_EQ(project["ai"]["scriptApproval"]["status"], "pending");
}

}  // namespace
}  // namespace vantor::manuscripts
