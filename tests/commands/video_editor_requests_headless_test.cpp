// The video workbench channels read their requests once, through the real program: a
// key a channel does not take, or a value of the wrong kind, is refused naming it before
// any project file is read or written; the shapes the workbench's callers send still
// edit the project as they did.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::video_editor_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSubtitles = "1\n00:00:00,000 --> 00:00:02,000\n第一句\n\n2\n00:00:02,000 --> 00:00:04,000\n第二句\n";

TEST(VideoEditorRequestsHeadless, RequestsAreReadOnceAndRefusedNamingTheField) {
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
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
  EXPECT_EQ(project_of("videoEditorV2:get-or-create-for-manuscript", {{"manuscriptPath", "/notes/旅行.md"}})["title"],
            "旅行");
  EXPECT_EQ(invoke("videoEditorV2:get-or-create-for-manuscript", Json::object())["ok"],
            (Json{{"success", false}, {"error", "manuscriptPath is required"}}));
  const Json imported = project_of("videoEditorV2:import-srt",
                                   {{"projectId", " " + project + " "}, {"srtContent", kSubtitles}, {"language", "zh"}});
  ASSERT_EQ(imported["transcriptTracks"].size(), 1u) << imported;
  EXPECT_EQ(imported["transcriptTracks"][0]["language"], "zh");
  const Json segments = imported["transcriptTracks"][0]["segments"];
  ASSERT_EQ(segments.size(), 2u);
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
  const Json applied = project_of("videoEditorV2:apply-auto-edit", {{"projectId", project}});
  EXPECT_EQ(applied["status"], "ready");
  const Json clips = applied["timeline"]["tracks"];
  std::string clip;
  for (const Json& track : clips) {
    for (const Json& each : track.value("clips", Json::array())) clip = each.value("id", clip);
  }
  ASSERT_FALSE(clip.empty()) << applied["timeline"];
  project_of("videoEditorV2:trim-timeline-clip",
             {{"projectId", project}, {"clipId", clip}, {"sourceStartMs", 100}, {"sourceEndMs", 1500}});
  project_of("videoEditorV2:set-timeline-clip-disabled", {{"projectId", project}, {"clipId", clip}, {"disabled", true}});
  project_of("videoEditorV2:reorder-timeline-clip", {{"projectId", project}, {"clipId", clip}, {"targetIndex", 0}});
  project_of("videoEditorV2:split-timeline-clip", {{"projectId", project}, {"clipId", clip}, {"splitMs", 700}});
  project_of("videoEditorV2:split-srt-segment", {{"projectId", project}, {"segmentId", first}, {"splitOffsetMs", 500}});
  project_of("videoEditorV2:merge-srt-segments", {{"projectId", project}, {"segmentId", first}});
  project_of("videoEditorV2:undo-timeline", {{"projectId", project}});
  const Json stored = project_of("videoEditorV2:get-project", {{"projectId", project}});
  EXPECT_EQ(stored["id"], project);

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"videoEditorV2:get-project", {{"projectId", 7}}, "请求参数 `projectId` 应为文本"},
      {"videoEditorV2:create-project", {{"title", Json::array({"x"})}}, "请求参数 `title` 应为文本"},
      {"videoEditorV2:get-or-create-for-manuscript", {{"manuscriptPath", true}}, "请求参数 `manuscriptPath` 应为文本"},
      {"videoEditorV2:import-assets", {{"projectId", project}, {"sourcePaths", "/tmp/a.mp4"}},
       "请求参数 `sourcePaths` 应为列表"},
      {"videoEditorV2:import-assets", {{"projectId", project}, {"sourcePaths", Json::array({"/tmp/a.mp4", 3})}},
       "请求参数 `sourcePaths[1]` 应为文本"},
      {"videoEditorV2:import-srt", {{"projectId", project}, {"srtContent", 12}}, "请求参数 `srtContent` 应为文本"},
      {"videoEditorV2:update-srt-segment", {{"projectId", project}, {"segmentId", first}, {"tags", "remove"}},
       "请求参数 `tags` 应为列表"},
      {"videoEditorV2:split-srt-segment", {{"projectId", project}, {"segmentId", first}, {"splitOffsetMs", "500"}},
       "请求参数 `splitOffsetMs` 应为整数"},
      {"videoEditorV2:trim-timeline-clip", {{"projectId", project}, {"clipId", clip}, {"sourceStartMs", 1.5}},
       "请求参数 `sourceStartMs` 应为整数"},
      {"videoEditorV2:reorder-timeline-clip", {{"projectId", project}, {"clipId", 4}}, "请求参数 `clipId` 应为文本"},
      {"videoEditorV2:set-timeline-clip-disabled", {{"projectId", project}, {"clipId", clip}, {"disabled", "true"}},
       "请求参数 `disabled` 应为布尔值"},
      {"videoEditorV2:generate-auto-edit", {{"projectId", project}, {"targetDurationMs", "10s"}},
       "请求参数 `targetDurationMs` 应为整数"},
      {"videoEditorV2:apply-auto-edit", {{"projectId", project}, {"runId", Json::object()}}, "请求参数 `runId` 应为文本"},
  };
  // The projects, the store and the workspace; the indexes, the job queue and the logs
  // are the program's own background work, written whatever the calls do.
  const testing::FolderSnapshotOptions files{.skip = testing::program_background_write};
  const testing::FolderSnapshot before = testing::folder_snapshot(home.root(), files);
  for (const auto& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(home.root(), files)), std::vector<std::string>{});
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::video_editor_requests_headless
