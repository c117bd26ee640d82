/*
 * Covers the rules beneath the clip edits: how the timeline length is worked out, what a trim may
 * change, what a snapshot holds, and how projects are named, read and saved. Some tests call the
 * timeline and store functions on bare JSON, others go through the channels to see the same rules
 * in a full read, edit and save. The undo stack links them, since each trim or flag change leaves
 * one snapshot on it. The last test uses that count to show that parallel edits of one project do
 * not overwrite each other.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/video_editor_v2/project_store.h"
#include "commands/video_editor_v2/timeline.h"
#include "commands/video_editor_v2/workbench_world.h"

namespace vantor::commands::video_editor_v2::workbench_test {
namespace {

TEST(WorkbenchTimelineDuration, CountsOnlyClipsNotDisabledByJsonTrue) {
  struct Case {
    std::string name;
    Json clips;
    std::int64_t duration;
  };
  // The length is the largest end among the enabled clips. A fraction reads as 0, so 9.5 and -4
  // give 0. The largest is not started from 0, which is why -4 and -9 give -4, and 0 stands only
  // where no clip counts.
  for (const Case& c : {
           Case{"disabled later clip", {{{"timelineEndMs", 8000}}, {{"timelineEndMs", 12000}, {"disabled", true}}}, 8000},
           Case{"all disabled", {{{"timelineEndMs", 5}, {"disabled", true}}}, 0},
           Case{"text true counts as enabled", {{{"timelineEndMs", 7}, {"disabled", "true"}}}, 7},
           Case{"fraction reads as 0", {{{"timelineEndMs", 9.5}}, {{"timelineEndMs", -4}}}, 0},
           Case{"only negative ends", {{{"timelineEndMs", -4}}, {{"timelineEndMs", -9}}}, -4},
       }) {
    // The second track has a number in place of its clips and must be skipped without an error.
    Json project{{"timeline", {{"tracks", Json::array({Json{{"clips", c.clips}}, Json{{"clips", 3}}})}}}};
    normalize_timeline_duration(project);
    EXPECT_EQ(project["timeline"]["durationMs"], c.duration) << c.name;
  }
  // A project without a timeline gets one, with length 0.
  Json bare = Json::object();
  normalize_timeline_duration(bare);
  EXPECT_EQ(bare, Json({{"timeline", {{"durationMs", 0}}}}));
}

TEST(WorkbenchTimelineTrim, SetsIntegerSourcePointsOfEveryClipWithTheId) {
  WorkbenchWorld w;
  struct Case {
    Json start, end;
    std::int64_t expected_start, expected_end;
  };
  // A negative start becomes 0, and a null start keeps the old 100. Start and end are not compared
  // with each other: 5000 and 10 are stored as they come.
  for (const Case& c : {Case{-500, 4000, 0, 4000}, Case{nullptr, 3000, 100, 3000}, Case{5000, 10, 5000, 10}}) {
    const std::string id =
        w.project_with_clips({workbench_clip("twin", 0, 800, 100, 900), workbench_clip("twin", 800, 2600, 100, 900),
                              workbench_clip("other", 2600, 3000, 100, 900)});
    Json payload{{"projectId", id}, {"clipId", "twin"}, {"sourceStartMs", c.start}};
    if (!c.end.is_null()) payload["sourceEndMs"] = c.end;
    const Json project = w.project_of("videoEditorV2:trim-timeline-clip", payload);
    for (std::size_t at : {0u, 1u}) {
      EXPECT_EQ(primary_clip(project, at)["sourceStartMs"], c.expected_start) << payload.dump();
      EXPECT_EQ(primary_clip(project, at)["sourceEndMs"], c.expected_end) << payload.dump();
      // Trimming moves only the source points; the place on the timeline stays as it was.
      EXPECT_EQ(primary_clip(project, at)["timelineEndMs"], at == 0 ? 800 : 2600);
    }
    EXPECT_EQ(primary_clip(project, 2)["sourceStartMs"], 100);
    // The end of "other", the last clip on the timeline, sets the length.
    EXPECT_EQ(project["timeline"]["durationMs"], 3000);
    EXPECT_EQ(project["undoStack"][0]["label"], "裁剪片段");
  }
}

TEST(WorkbenchTimelineUndo, KeepsTwentySnapshotsAndStepsBackOneAtATime) {
  WorkbenchWorld w;
  const std::string id = w.project_with_clips({workbench_clip("clip-1", 0, 4000, 0, 4000)});
  // One trim more than the stack holds, each with its own start value, so every snapshot can be
  // told apart.
  for (int trim = 1; trim <= 21; ++trim) {
    w.project_of("videoEditorV2:trim-timeline-clip", {{"projectId", id}, {"clipId", "clip-1"}, {"sourceStartMs", trim}});
  }
  Json project = w.stored(id);
  ASSERT_EQ(project["undoStack"].size(), 20u);
  // Newest first: the snapshot before the 21st trim holds the 20th trim's start; the one
  // taken before the first trim fell off.
  EXPECT_EQ(primary_clip(project["undoStack"][0], 0)["sourceStartMs"], 20);
  // The oldest one left was taken before the second trim, when the start was 1.
  EXPECT_EQ(primary_clip(project["undoStack"][19], 0)["sourceStartMs"], 1);

  project = w.project_of("videoEditorV2:undo-timeline", {{"projectId", id}});
  EXPECT_EQ(primary_clip(project, 0)["sourceStartMs"], 20);
  project = w.project_of("videoEditorV2:undo-timeline", {{"projectId", id}});
  EXPECT_EQ(primary_clip(project, 0)["sourceStartMs"], 19);
  // Two undos take two snapshots off the 20, and neither adds one.
  EXPECT_EQ(project["undoStack"].size(), 18u);
}

TEST(WorkbenchTimelineUndo, RestoresRunsButNotTranscriptsOrStatus) {
  WorkbenchWorld w;
  const std::string id = w.create_project();
  Json project = w.stored(id);
  project["autoEditRuns"] = Json::array({Json{{"id", "auto-1"}, {"status", "planned"}}});
  project["transcriptTracks"] = Json::array({Json{{"id", "track-1"}}});
  // The snapshot has to be taken before the changes below; it keeps the planned run, while the
  // project moves on to applied.
  push_undo_snapshot(project, "应用自动粗剪");
  project["autoEditRuns"][0]["status"] = "applied";
  project["transcriptTracks"] = Json::array();
  project["status"] = "ready";
  w.store(project);

  const Json undone = w.project_of("videoEditorV2:undo-timeline", {{"projectId", id}});
  EXPECT_EQ(undone["autoEditRuns"][0]["status"], "planned");
  // The track removed after the snapshot stays removed.
  EXPECT_EQ(undone["transcriptTracks"], Json::array());
  EXPECT_EQ(undone["status"], "ready");

  // An empty stack is no error.
  const Json again = w.project_of("videoEditorV2:undo-timeline", {{"projectId", id}});
  EXPECT_EQ(again["timeline"], undone["timeline"]);
}

TEST(WorkbenchProjectStore, FolderNamesStayOnePlainAsciiName) {
  struct Case {
    std::string id, folder;
  };
  // Letters, digits, "_" and "-" stay, and other characters become one "_" each: the two Chinese
  // characters give two, not one for each byte. Without dots and slashes an id cannot lead out of
  // the projects folder. Different ids can share a folder, as "a.b" and "a_b" do.
  for (const Case& c : {Case{" a/b.c ", "_a_b_c_"}, Case{"a.b", "a_b"}, Case{"a_b", "a_b"}, Case{"视频", "__"},
                        Case{"..", "__"}, Case{"video_v2-17", "video_v2-17"}}) {
    EXPECT_EQ(project_folder_name(c.id), c.folder) << c.id;
  }
}

TEST(WorkbenchProjectStore, ReadAndSaveReportTheirErrors) {
  WorkbenchWorld w;
  const WorkspaceHost& host = *w.world.state;
  EXPECT_EQ(read_project(host, " \t").error().message(), "projectId is required");
  EXPECT_EQ(read_project(host, "video_v2-404").error().message(), "V2 剪辑项目不存在");

  Json nameless{{"title", "x"}};
  EXPECT_EQ(save_project(host, nameless).error().message(), "project.id is missing");
  // The id is checked before the time is stamped, so a refused save leaves the caller's object
  // untouched.
  EXPECT_FALSE(nameless.contains("updatedAt"));

  Json project{{"id", "a.b"}, {"updatedAt", "1700000000000"}};
  ASSERT_TRUE(save_project(host, project));
  // Saving writes the new time into the object passed in, replacing the old digits with text that
  // ends in Z.
  EXPECT_EQ(project["updatedAt"].get<std::string>().back(), 'Z');
  // Both ids map to the folder a_b, so the project saved as "a.b" is found under this one.
  EXPECT_EQ(read_project(host, "a_b").value(), project);

  // A file that does not parse reads as an empty object, and is never replaced by it.
  knowledge::IngestAppWorld::write(w.project_file("broken"), "{ not json");
  EXPECT_EQ(read_project(host, "broken").value(), Json::object());
  Result<Json> answer = w.call("videoEditorV2:set-timeline-clip-disabled", {{"projectId", "broken"}, {"clipId", "x"}});
  // The edit runs on the empty object, and the save then stops at the missing id before it writes.
  EXPECT_EQ(answer.error().message(), "project.id is missing");
}

TEST(WorkbenchProjectStore, EnsureArrayReplacesOtherValues) {
  Json holder{{"assets", {{"a", 1}}}, {"kept", Json::array({1})}};
  ASSERT_TRUE(ensure_array_mut(holder, "assets"));
  EXPECT_EQ(holder["assets"], Json::array());
  // The result points into the holder, so pushing through it changes the stored array.
  ensure_array_mut(holder, "kept").value()->push_back(2);
  EXPECT_EQ(holder["kept"], Json::array({1, 2}));
  Json null_holder;
  // A null holder turns into an object first; a scalar cannot take a key and gives the error
  // below.
  ASSERT_TRUE(ensure_array_mut(null_holder, "x"));
  EXPECT_EQ(null_holder, Json({{"x", Json::array()}}));
  Json text = "scalar";
  EXPECT_EQ(ensure_array_mut(text, "x").error().message(), "x must be an array");
  EXPECT_EQ(project_dir(Json{{"projectDir", 3}}).error().message(), "projectDir is missing");
}

TEST(WorkbenchProjectStore, ConcurrentEditsOfOneProjectAreAllKept) {
  WorkbenchWorld w;
  const std::string id = w.project_with_clips({workbench_clip("clip-1", 0, 4000, 0, 4000)});
  // 4 threads with 4 edits each make 16 snapshots. Keep the product at 20 or less, or the stack
  // drops old ones and the count no longer proves anything.
  constexpr int kThreads = 4;
  constexpr int kEditsPerThread = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The counter t is captured by value because the loop changes it while the threads run. The
    // world and the id are shared by reference and outlive the threads, which are joined below.
    threads.emplace_back([&w, &id, t] {
      for (int e = 0; e < kEditsPerThread; ++e) {
        (void)w.call("videoEditorV2:set-timeline-clip-disabled",
                     {{"projectId", id}, {"clipId", "clip-1"}, {"disabled", (t + e) % 2 == 0}});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every edit pushed one snapshot onto the stack it read; a lost edit leaves a gap.
  const Json project = w.stored(id);
  EXPECT_EQ(project["undoStack"].size(), static_cast<std::size_t>(kThreads * kEditsPerThread));
  std::set<Json> snapshot_ids;
  for (const Json& snapshot : project["undoStack"]) snapshot_ids.insert(snapshot["id"]);
  // Snapshots taken at nearly the same moment must still have different ids.
  EXPECT_EQ(snapshot_ids.size(), project["undoStack"].size());
}

}  // namespace
}  // namespace vantor::commands::video_editor_v2::workbench_test
