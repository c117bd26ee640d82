/*
 * Checks the workbench channels for importing media, editing clips, creating projects and routing
 * names, using real media files and a project store in a temporary home. The import tests follow a
 * file from its source path to a copy in the project folder, an asset record and, for video and
 * audio, a clip behind the existing ones. The edit tests start from prepared clips and compare the
 * returned project with the expected times, ids and undo snapshots. Errors arrive in two forms,
 * which the tests keep apart: a failed Result, or a successful Result whose JSON says success is
 * false.
 */
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/video_editor_v2/workbench_world.h"

namespace vantor::commands::video_editor_v2::workbench_test {
namespace {

namespace fs = std::filesystem;

TEST(WorkbenchImportAssets, LaysVideoAndAudioEndToEndAndSkipsOtherFiles) {
  WorkbenchWorld w;
  const WorkbenchMedia& media = workbench_media();
  const std::string id = w.create_project();
  const fs::path text_file = w.world.home.root() / "notes.txt";
  knowledge::IngestAppWorld::write(text_file, "not media");

  // The assets keep the order of the paths, so with the text file skipped the tone is at index 2.
  // The text file exists and the last path does not, which covers two ways of being left out.
  const Json project = w.project_of(
      "videoEditorV2:import-assets",
      {{"projectId", id},
       {"sourcePaths",
        {media.mp4.string(), media.png.string(), text_file.string(), media.wav.string(),
         (w.world.home.root() / "missing.mp4").string()}}});

  const Json& assets = project.at("assets");
  // A hard stop, because the lines below index three assets.
  ASSERT_EQ(assets.size(), 3u);
  EXPECT_EQ(assets[0]["kind"], "video");
  EXPECT_EQ(assets[1]["kind"], "image");
  EXPECT_EQ(assets[2]["kind"], "audio");
  // The title is the file name without its extension.
  EXPECT_EQ(assets[0]["title"], "clip");
  // Lengths as ffprobe reads them: the 4 s clip and the 1 s tone.
  EXPECT_EQ(assets[0]["durationMs"], 4000);
  EXPECT_EQ(assets[2]["durationMs"], 1000);
  // An image has no length of its own; its probe holds nothing but a fixed 5000 ms.
  EXPECT_EQ(assets[1]["probe"], Json({{"durationMs", 5000}}));
  // 64 lowercase hex digits, which is a digest of 256 bits.
  EXPECT_TRUE(std::regex_match(assets[0]["hash"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  const std::string project_dir = project.at("projectDir").get<std::string>();
  for (const Json& asset : assets) {
    const fs::path copy = asset["projectPath"].get<std::string>();
    EXPECT_TRUE(fs::exists(copy)) << copy;
    // Copies lie directly in the assets folder, and relativePath repeats that place relative to
    // the project folder.
    EXPECT_EQ(copy.parent_path(), fs::path(project_dir) / "assets");
    EXPECT_EQ(asset["relativePath"], "assets/" + copy.filename().string());
  }

  const Json& clips = project.at("timeline").at("tracks").at(0).at("clips");
  // The image becomes an asset but gets no clip, so the tone follows the video directly: 0 to
  // 4000, then 4000 to 5000.
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0]["assetId"], assets[0]["id"]);
  EXPECT_EQ(clips[0]["timelineStartMs"], 0);
  EXPECT_EQ(clips[0]["timelineEndMs"], 4000);
  EXPECT_EQ(clips[1]["assetId"], assets[2]["id"]);
  EXPECT_EQ(clips[1]["timelineStartMs"], 4000);
  EXPECT_EQ(clips[1]["timelineEndMs"], 5000);
  EXPECT_EQ(project.at("timeline").at("durationMs"), 5000);

  // Files imported in one request still get ids of their own.
  const std::set<Json> asset_ids{assets[0]["id"], assets[1]["id"], assets[2]["id"]};
  // A set drops duplicates, so three entries mean three different ids.
  EXPECT_EQ(asset_ids.size(), 3u);
  EXPECT_NE(clips[0]["id"], clips[1]["id"]);

  // The text file was copied in but is not recorded.
  std::size_t copies = 0;
  // Counts what is on disk, not what is recorded: three media files and the text file make 4, and
  // the missing file leaves no copy.
  for (const auto& entry : fs::directory_iterator(fs::path(project_dir) / "assets")) {
    copies += 1;
    (void)entry;
  }
  EXPECT_EQ(copies, 4u);
  // The answer is the project as it was saved, not an intermediate state.
  EXPECT_EQ(w.stored(id), project);
  // A path that is not text is passed over; the texts are imported.
  const Result<Json> imported =
      w.call("videoEditorV2:import-assets", {{"projectId", id}, {"sourcePaths", {media.mp4.string(), 7}}});
  ASSERT_TRUE(imported) << imported.error();
}

TEST(WorkbenchImportAssets, NextImportStartsAfterTheLastEndDisabledClipsIncluded) {
  WorkbenchWorld w;
  // The disabled clip ends at 90000 and the enabled one at 30000. If disabled clips were ignored,
  // the import would start at 30000 and overlap this one once it was enabled again.
  Json disabled = workbench_clip("clip-a", 0, 90000, 0, 90000);
  disabled["disabled"] = true;
  const std::string id = w.project_with_clips({disabled, workbench_clip("clip-b", 0, 30000, 0, 30000)});
  // The upper-case extension must still be recognised as video.
  const fs::path upper = w.world.home.root() / "SHOUT.M4V";
  fs::copy_file(workbench_media().mp4, upper);

  const Json project = w.project_of("videoEditorV2:import-assets", {{"projectId", id}, {"sourcePaths", {upper.string()}}});

  EXPECT_EQ(project["assets"][0]["kind"], "video");
  EXPECT_EQ(primary_clip(project, 2)["timelineStartMs"], 90000);
  // 90000 plus the 4000 ms of the copied clip.
  EXPECT_EQ(primary_clip(project, 2)["timelineEndMs"], 94000);
  EXPECT_EQ(project["timeline"]["durationMs"], 94000);
}

TEST(WorkbenchImportAssets, WithoutPathsAsksTheDialogAndAClosedDialogChangesNothing) {
  WorkbenchWorld w;
  const std::string id = w.create_project();
  const Json before = w.stored(id);
  const auto dialog = w.scripted_dialog("exit 1");

  // A missing list and an empty one both lead to the dialog.
  for (const Json& payload : {Json{{"projectId", id}}, Json{{"projectId", id}, {"sourcePaths", Json::array()}}}) {
    Result<Json> answer = w.call("videoEditorV2:import-assets", payload);
    ASSERT_TRUE(answer) << answer.error();
    // Closing the dialog is a success marked canceled, and it carries the project unchanged.
    EXPECT_EQ(*answer, Json({{"success", true}, {"canceled", true}, {"project", before}})) << payload.dump();
  }
  EXPECT_EQ(w.stored(id), before);
}

TEST(WorkbenchImportAssets, ReportsProjectErrors) {
  WorkbenchWorld w;
  struct Case {
    Json payload;
    std::string error;
  };
  // The second case sends a blank id and no paths. It must fail on the id, so the id is checked
  // before any dialog is opened.
  for (const Case& c : {Case{{{"sourcePaths", {"/x.mp4"}}}, "projectId is required"},
                        Case{{{"projectId", "  "}}, "projectId is required"},
                        Case{{{"projectId", "video_v2-1"}, {"sourcePaths", {"/x.mp4"}}}, "V2 剪辑项目不存在"}}) {
    Result<Json> answer = w.call("videoEditorV2:import-assets", c.payload);
    ASSERT_FALSE(answer) << c.payload.dump();
    EXPECT_EQ(answer.error().message(), c.error);
  }
  // Without a desktop session the dialog cannot be shown, and the caller is told so.
  vantor::testing::ScopedEnvironment headless;
  // DISPLAY names an X11 session and WAYLAND_DISPLAY a Wayland one. Both are removed, so neither
  // can count as a desktop.
  headless.set("DISPLAY", std::nullopt);
  headless.set("WAYLAND_DISPLAY", std::nullopt);
  // The project is real, so the request gets past the id checks and reaches the dialog.
  Result<Json> answer = w.call("videoEditorV2:import-assets", {{"projectId", w.create_project()}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "native file dialogs need a desktop session");
}

TEST(WorkbenchClipEdits, SplitCutsOnTheTimelineAndContinuesTheSource) {
  WorkbenchWorld w;
  struct Case {
    Json split_ms;
    std::int64_t cut;
  };
  // The clip runs from 1000 to 5000 and a cut must stay 100 ms away from both ends, so 0 moves up
  // to 1100 and 9000 down to 4900. A missing splitMs gives the same cut as 0.
  for (const Case& c : {Case{3000, 3000}, Case{0, 1100}, Case{nullptr, 1100}, Case{9000, 4900}}) {
    const std::string id = w.project_with_clips({workbench_clip("clip-1", 1000, 5000, 2000, 6000)});
    Json payload{{"projectId", id}, {"clipId", "clip-1"}};
    if (!c.split_ms.is_null()) payload["splitMs"] = c.split_ms;
    const Json project = w.project_of("videoEditorV2:split-timeline-clip", payload);

    const Json& first = primary_clip(project, 0);
    const Json& second = primary_clip(project, 1);
    // The first half keeps the id, so references to the clip still find it; the second half gets a
    // new one.
    EXPECT_EQ(first["id"], "clip-1");
    EXPECT_EQ(first["timelineStartMs"], 1000);
    EXPECT_EQ(first["timelineEndMs"], c.cut) << payload.dump();
    EXPECT_EQ(first["sourceStartMs"], 2000);
    // The source moves on by the same distance as the timeline. A cut at 3000 is 2000 ms into the
    // clip, so the first half ends at source 4000 and the second begins there.
    EXPECT_EQ(first["sourceEndMs"], 2000 + c.cut - 1000);
    EXPECT_NE(second["id"], "clip-1");
    EXPECT_EQ(second["timelineStartMs"], c.cut);
    EXPECT_EQ(second["timelineEndMs"], 5000);
    EXPECT_EQ(second["sourceStartMs"], 2000 + c.cut - 1000);
    EXPECT_EQ(second["sourceEndMs"], 6000);
    EXPECT_EQ(second["assetId"], "asset-1");
    EXPECT_EQ(project["timeline"]["durationMs"], 5000);
    EXPECT_EQ(project["undoStack"][0]["label"], "拆分片段");
  }
}

TEST(WorkbenchClipEdits, ClipsTooShortToCutStayWholeAndUnknownIdsOnlyRecordTheSnapshot) {
  WorkbenchWorld w;
  // 150 ms and a clip that ends before it starts: no place lies 100 ms inside both ends.
  const std::string id = w.project_with_clips(
      {workbench_clip("short", 0, 150, 0, 150), workbench_clip("backwards", 500, 300, 0, 100)});
  for (const std::string clip : {"short", "backwards", "nobody"}) {
    // For the short clip the earliest cut would be 100 and the latest 50, so even 120, which lies
    // inside the clip, cannot be used.
    w.project_of("videoEditorV2:split-timeline-clip", {{"projectId", id}, {"clipId", clip}, {"splitMs", 120}});
  }
  const Json project = w.stored(id);
  EXPECT_EQ(project["timeline"]["tracks"][0]["clips"],
            Json::array({workbench_clip("short", 0, 150, 0, 150), workbench_clip("backwards", 500, 300, 0, 100)}));
  // The snapshot is pushed whether or not a clip was cut, so three requests leave three entries.
  EXPECT_EQ(project["undoStack"].size(), 3u);
}

TEST(WorkbenchClipEdits, UndoRestoresTheTimelineBeforeTheSplit) {
  WorkbenchWorld w;
  const std::string id = w.project_with_clips({workbench_clip("clip-1", 1000, 5000, 2000, 6000)});
  const Json before = w.stored(id);
  w.project_of("videoEditorV2:split-timeline-clip", {{"projectId", id}, {"clipId", "clip-1"}, {"splitMs", 3000}});

  const Json project = w.project_of("videoEditorV2:undo-timeline", {{"projectId", id}});

  EXPECT_EQ(project["timeline"], before["timeline"]);
  // Undo removes the snapshot it used and pushes none in its place.
  EXPECT_EQ(project["undoStack"], Json::array());
}

TEST(WorkbenchClipEdits, ReorderMovesWithinTheTrackAndRelaysFromZero) {
  WorkbenchWorld w;
  struct Case {
    // An index outside the track is pulled to the nearest end: -3 acts as 0 and 99 as the last
    // place.
    Json target_index;
    std::vector<std::string> order;
  };
  // Lengths 50, 2000 and 3000 ms with gaps between them; "c" is moved.
  for (const Case& c : {Case{0, {"c", "a", "b"}}, Case{-3, {"c", "a", "b"}}, Case{1, {"a", "c", "b"}},
                        Case{99, {"a", "b", "c"}}}) {
    const std::string id = w.project_with_clips({workbench_clip("a", 500, 550, 0, 50),
                                                  workbench_clip("b", 1000, 3000, 0, 2000),
                                                  workbench_clip("c", 8000, 11000, 10, 3010)});
    const Json project = w.project_of("videoEditorV2:reorder-timeline-clip",
                                      {{"projectId", id}, {"clipId", "c"}, {"targetIndex", c.target_index}});
    // Follows the expected layout: each clip must start where the one before it ended, so the old
    // gaps are gone.
    std::int64_t cursor = 0;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      const Json& clip = primary_clip(project, i);
      EXPECT_EQ(clip["id"], c.order[i]) << c.target_index.dump();
      // Clip "a" is only 50 ms long but is laid out as 100, the shortest length that reordering
      // allows. The track therefore ends at 100 + 2000 + 3000 = 5100.
      const std::int64_t length = c.order[i] == "a" ? 100 : c.order[i] == "b" ? 2000 : 3000;
      EXPECT_EQ(clip["timelineStartMs"], cursor);
      EXPECT_EQ(clip["timelineEndMs"], cursor + length);
      cursor += length;
    }
    // Moving a clip changes its place on the timeline, not its source start: "c" still begins at
    // 10.
    EXPECT_EQ(primary_clip(project, 0)["sourceStartMs"], c.order[0] == "c" ? 10 : 0);
    EXPECT_EQ(project["timeline"]["durationMs"], 5100);
  }
}

TEST(WorkbenchClipEdits, SetDisabledCountsOnlyTheJsonTrue) {
  WorkbenchWorld w;
  const std::string id = w.project_with_clips({workbench_clip("clip-1", 0, 4000, 0, 4000)});
  struct Case {
    Json disabled;
    bool expected;
  };
  // The cases run in turn on one project. The last one, without the field, follows a true, so its
  // false comes from that request and is not left over.
  for (const Case& c : {Case{true, true}, Case{false, false}, Case{true, true}, Case{nullptr, false}}) {
    Json payload{{"projectId", id}, {"clipId", "clip-1"}};
    if (!c.disabled.is_null()) payload["disabled"] = c.disabled;
    const Json project = w.project_of("videoEditorV2:set-timeline-clip-disabled", payload);
    EXPECT_EQ(primary_clip(project, 0)["disabled"], c.expected) << c.disabled.dump();
    EXPECT_EQ(project["undoStack"][0]["label"], "调整片段启用状态");
    // The duration is left as the last edit that recomputed it saw it.
    EXPECT_EQ(project["timeline"]["durationMs"], 0);
  }
  // Another kind than a boolean counts as false: the clip is enabled.
  const Json enabled =
      w.project_of("videoEditorV2:set-timeline-clip-disabled", {{"projectId", id}, {"clipId", "clip-1"}, {"disabled", "true"}});
  EXPECT_EQ(primary_clip(enabled, 0)["disabled"], false);
}

TEST(WorkbenchChannel, RoutesByExactPrefixAndRefusesUnknownNames) {
  WorkbenchWorld w;
  struct Case {
    std::string channel;
    Json answer;
  };
  // Each of these names has the right prefix, so the workbench itself answers, and the refusal is
  // a successful Result with success false. Two names are unknown, two are known but always
  // refused, and the last lacks its manuscriptPath.
  for (const Case& c :
       {Case{"videoEditorV2:nope", {{"success", false}, {"error", "Unsupported video editor V2 channel: videoEditorV2:nope"}}},
        Case{"videoEditorV2:", {{"success", false}, {"error", "Unsupported video editor V2 channel: videoEditorV2:"}}},
        Case{"videoEditorV2:render",
             {{"success", false}, {"error", "当前 V2 工作台已生成 Remotion 预览配置，但 host 渲染导出尚未接入。"}}},
        Case{"videoEditorV2:run-asr",
             {{"success", false},
              {"error", "当前 V2 工作台还没有接入本机 ASR。请先导入 SRT 字幕，或通过右侧 AI 对话生成剪辑计划。"}}},
        Case{"videoEditorV2:get-or-create-for-manuscript", {{"success", false}, {"error", "manuscriptPath is required"}}}}) {
    Result<Json> answer = w.call(c.channel, Json::object());
    ASSERT_TRUE(answer) << c.channel << ": " << answer.error();
    EXPECT_EQ(*answer, c.answer);
  }
  // The prefix is compared with its case, so this name never reaches the workbench and the call
  // itself fails.
  Result<Json> lower = w.call("videoeditorv2:get-project", Json::object());
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().message(), "Vantor host does not recognize channel `videoeditorv2:get-project`.");
}

TEST(WorkbenchChannel, CreateProjectWritesADraftWithItsFolders) {
  WorkbenchWorld w;
  const Json project = w.project_of("videoEditorV2:create-project", Json::object());
  EXPECT_TRUE(std::regex_match(project["id"].get<std::string>(), std::regex(R"(video_v2-\d{13})"))) << project["id"];
  EXPECT_EQ(project["title"], "视频剪辑项目");
  EXPECT_EQ(project["status"], "draft");
  // The key has to be there with a null value; an absent key would not do.
  EXPECT_TRUE(project.contains("sourceManuscriptPath"));
  EXPECT_TRUE(project["sourceManuscriptPath"].is_null());
  EXPECT_EQ(project["createdAt"], project["updatedAt"]);
  // Compares the whole object, so an added or dropped canvas field shows up here as well.
  EXPECT_EQ(project["canvas"], Json({{"aspectRatio", "9:16"}, {"fps", 30}, {"height", 1920}, {"width", 1080}}));
  EXPECT_EQ(project["timeline"]["tracks"][0]["kind"], "primary-video");
  EXPECT_EQ(project["timeline"]["tracks"][1]["kind"], "subtitle");
  const fs::path folder = project["projectDir"].get<std::string>();
  EXPECT_EQ(folder / "project.json", w.project_file(project["id"].get<std::string>()));
  EXPECT_TRUE(fs::is_directory(folder / "assets"));
  EXPECT_TRUE(fs::is_directory(folder / "transcripts"));
  EXPECT_EQ(w.stored(project["id"].get<std::string>()), project);

  const Json titled = w.project_of("videoEditorV2:create-project", {{"title", "  Trip  "}});
  EXPECT_EQ(titled["title"], "Trip");
  // The two projects are created right after each other and must still get different ids.
  EXPECT_NE(titled["id"], project["id"]);

  const Json read = w.project_of("videoEditorV2:get-project", {{"projectId", project["id"]}});
  EXPECT_EQ(read, project);
}

TEST(WorkbenchChannel, ManuscriptProjectsAreFoundByTheTrimmedPath) {
  WorkbenchWorld w;
  const Json first = w.project_of("videoEditorV2:get-or-create-for-manuscript", {{"manuscriptPath", " /ws/a/b.md "}});
  // This id has another form than that of a plain project: an underscore and 16 hex digits.
  EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), std::regex("video_v2_[0-9a-f]{16}"))) << first["id"];
  // Without a title, the file name minus its extension is used.
  EXPECT_EQ(first["title"], "b");
  EXPECT_EQ(first["sourceManuscriptPath"], "/ws/a/b.md");

  const Json again = w.project_of("videoEditorV2:get-or-create-for-manuscript",
                                  {{"manuscriptPath", "/ws/a/b.md"}, {"title", "Other"}});
  // The trimmed path leads to the same project, which comes back unchanged: the title in this
  // request is ignored because the project exists.
  EXPECT_EQ(again, first);
  const Json other = w.project_of("videoEditorV2:get-or-create-for-manuscript",
                                  {{"manuscriptPath", "/ws/a/c.md"}, {"title", "Other"}});
  EXPECT_NE(other["id"], first["id"]);
  EXPECT_EQ(other["title"], "Other");
}

}  // namespace
}  // namespace vantor::commands::video_editor_v2::workbench_test
