// The video workbench channels read their requests once, through the real program: the
// shapes the workbench's callers send edit the project as they did, and a value of the
// wrong kind takes its key's default instead of refusing the call.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::video_editor_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two cues that touch at 2000 ms, each 2000 ms long, so the import below must yield two segments
// and a split offset of 500 falls inside the first.
constexpr const char* kSubtitles = "1\n00:00:00,000 --> 00:00:02,000\n第一句\n\n2\n00:00:02,000 --> 00:00:04,000\n第二句\n";

// One project is carried through the whole test, and the segment and clip ids read along the way
// feed the later calls, so the steps cannot be reordered freely.
TEST(VideoEditorRequestsHeadless, RequestsAreReadOnceAndWrongKindsTakeTheDefaults) {
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  // Both helpers share this counter by reference; it is raised before each send, so the first
  // request has id 1 and no id is used twice.
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  // Success is told at two levels: the outer "ok" says the channel answered, the inner "success"
  // that the edit worked. The defaults turn a missing key into a failed expectation and an empty
  // project.
  auto project_of = [&](const std::string& channel, const Json& payload) {
    const Json answer = invoke(channel, payload);
    EXPECT_EQ(answer.value("ok", Json::object()).value("success", false), true) << channel << " " << answer;
    return answer.value("ok", Json::object()).value("project", Json::object());
  };

  // The callers' shapes: texts are trimmed, blank ones count as none.
  const Json created = project_of("videoEditorV2:create-project", {{"title", "  剪辑  "}});
  EXPECT_EQ(created["title"], "剪辑");
  const std::string project = created.value("id", "");
  ASSERT_FALSE(project.empty());
  EXPECT_EQ(project_of("videoEditorV2:create-project", {{"title", "   "}})["title"], "视频剪辑项目");
  // The title comes from the file name without folder and extension, and the manuscript itself is
  // never written to disk.
  EXPECT_EQ(project_of("videoEditorV2:get-or-create-for-manuscript", {{"manuscriptPath", "/notes/旅行.md"}})["title"],
            "旅行");
  // This refusal travels inside "ok" with success false, unlike the projectId refusals further
  // down, which use the outer "error".
  EXPECT_EQ(invoke("videoEditorV2:get-or-create-for-manuscript", Json::object())["ok"],
            (Json{{"success", false}, {"error", "manuscriptPath is required"}}));
  // The id is sent with a space on either side and must still find the project created above.
  const Json imported = project_of("videoEditorV2:import-srt",
                                   {{"projectId", " " + project + " "}, {"srtContent", kSubtitles}, {"language", "zh"}});
  ASSERT_EQ(imported["transcriptTracks"].size(), 1u) << imported;
  EXPECT_EQ(imported["transcriptTracks"][0]["language"], "zh");
  const Json segments = imported["transcriptTracks"][0]["segments"];
  ASSERT_EQ(segments.size(), 2u);
  // Kept for the update, split and merge below, and for the wrong-kind rows at the end.
  const std::string first = segments[0]["id"];
  const Json updated = project_of("videoEditorV2:update-srt-segment",
                                  {{"projectId", project}, {"segmentId", first}, {"text", " 改过 "},
                                   {"tags", Json::array({"remove"})}});
  EXPECT_EQ(updated["transcriptTracks"][0]["segments"][0]["text"], "改过");
  EXPECT_EQ(updated["transcriptTracks"][0]["segments"][0]["tags"], Json::array({"remove"}));
  const Json planned = project_of("videoEditorV2:generate-auto-edit",
                                  {{"projectId", project}, {"goal", "精简"}, {"targetDurationMs", 10000}});
  EXPECT_EQ(planned["autoEditRuns"][0]["userGoal"], "精简");
  EXPECT_EQ(planned["autoEditRuns"][0]["targetDurationMs"], 10000);
  // No runId is sent, so the channel has to find the run just generated by itself.
  const Json applied = project_of("videoEditorV2:apply-auto-edit", {{"projectId", project}});
  EXPECT_EQ(applied["status"], "ready");
  const Json clips = applied["timeline"]["tracks"];
  std::string clip;
  for (const Json& track : clips) {
    // Each clip overwrites the last, so the final clip of the final track that has any wins; a
    // clip without an id leaves the earlier value in place.
    for (const Json& each : track.value("clips", Json::array())) clip = each.value("id", clip);
  }
  // The clip edits below need a real id, so a plan that put nothing on the timeline stops the test
  // here.
  ASSERT_FALSE(clip.empty()) << applied["timeline"];
  // From here to the undo, project_of's success check is the whole expectation; the edited
  // timeline is not compared. This trim keeps 1500 - 100 = 1400 ms of the source.
  project_of("videoEditorV2:trim-timeline-clip",
             {{"projectId", project}, {"clipId", clip}, {"sourceStartMs", 100}, {"sourceEndMs", 1500}});
  project_of("videoEditorV2:set-timeline-clip-disabled", {{"projectId", project}, {"clipId", clip}, {"disabled", true}});
  project_of("videoEditorV2:reorder-timeline-clip", {{"projectId", project}, {"clipId", clip}, {"targetIndex", 0}});
  project_of("videoEditorV2:split-timeline-clip", {{"projectId", project}, {"clipId", clip}, {"splitMs", 700}});
  project_of("videoEditorV2:split-srt-segment", {{"projectId", project}, {"segmentId", first}, {"splitOffsetMs", 500}});
  // Sends the id used for the split, so that id must still name a segment afterwards.
  project_of("videoEditorV2:merge-srt-segments", {{"projectId", project}, {"segmentId", first}});
  project_of("videoEditorV2:undo-timeline", {{"projectId", project}});
  const Json stored = project_of("videoEditorV2:get-project", {{"projectId", project}});
  EXPECT_EQ(stored["id"], project);

  // A value of the wrong kind takes its key's default, as the payload accessors read it:
  // the channel is never refused for it, and answers as it answers without the key.
  EXPECT_EQ(invoke("videoEditorV2:get-project", {{"projectId", 7}})["error"], "projectId is required");
  // targetIndex is left out as well, yet the answer has to name projectId.
  EXPECT_EQ(invoke("videoEditorV2:reorder-timeline-clip", {{"projectId", 4}, {"clipId", clip}})["error"],
            "projectId is required");
  // Each row spoils one key and leaves the others valid. A fraction such as 1.5 counts as the
  // wrong kind for a millisecond key, as do the texts "500" and "true" for a number and a flag.
  const std::vector<std::pair<std::string, Json>> defaulted = {
      {"videoEditorV2:create-project", {{"title", Json::array({"x"})}}},
      {"videoEditorV2:get-or-create-for-manuscript", {{"manuscriptPath", true}}},
      {"videoEditorV2:import-srt", {{"projectId", project}, {"srtContent", 12}}},
      {"videoEditorV2:update-srt-segment", {{"projectId", project}, {"segmentId", first}, {"tags", "remove"}}},
      {"videoEditorV2:split-srt-segment", {{"projectId", project}, {"segmentId", first}, {"splitOffsetMs", "500"}}},
      {"videoEditorV2:trim-timeline-clip", {{"projectId", project}, {"clipId", clip}, {"sourceStartMs", 1.5}}},
      {"videoEditorV2:set-timeline-clip-disabled", {{"projectId", project}, {"clipId", clip}, {"disabled", "true"}}},
      {"videoEditorV2:generate-auto-edit", {{"projectId", project}, {"targetDurationMs", "10s"}}},
      {"videoEditorV2:apply-auto-edit", {{"projectId", project}, {"runId", Json::object()}}},
  };
  for (const auto& [channel, payload] : defaulted) {
    const Json answer = invoke(channel, payload);
    // Some rows may still be refused for a value that now reads as missing, so just the prefix of
    // a refused payload shape is ruled out. An answer without "error" reads as empty text and
    // passes.
    EXPECT_FALSE(answer.value("error", "").starts_with("请求参数")) << channel << " " << payload << " answered " << answer;
  }
  // The program must also end by itself with exit code 0 after the wrong-kind calls.
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::video_editor_requests_headless
