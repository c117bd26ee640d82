/*
 * Runs the auto edit channels against projects whose transcript tracks are written straight into
 * the stored JSON. Generating picks a track, sorts its segments into selected and removed, and
 * puts the resulting run at the front of autoEditRuns. Applying takes a run id and turns that
 * choice into the disabled flags of the clips, which are tied to segments through
 * transcriptSegmentIds. Undo then restores both the clips and the runs. A test must store its
 * tracks and clips before it calls a channel, since the channels work on the stored project.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/video_editor_v2/workbench_world.h"

namespace vantor::commands::video_editor_v2::workbench_test {
namespace {

// The times are taken as given, so a case can build a segment that ends before it starts.
Json auto_edit_segment(const std::string& id, std::int64_t start, std::int64_t end, const std::string& text,
                       const Json& tags = Json::array()) {
  return Json{{"id", id}, {"startMs", start}, {"endMs", end}, {"text", text}, {"tags", tags}};
}

// A project with two transcript tracks, "t1" holding the segments and "t2" one more.
std::string auto_edit_project(const WorkbenchWorld& w, const std::vector<Json>& segments) {
  // The project is created first and only its tracks are replaced, so the remaining fields keep
  // their stored form.
  const std::string id = w.create_project();
  Json project = w.stored(id);
  project["transcriptTracks"] =
      Json::array({Json{{"id", "t1"}, {"segments", Json(segments)}},
                   Json{{"id", "t2"}, {"segments", Json::array({auto_edit_segment("only", 0, 1000, "other track")})}}});
  w.store(project);
  return id;
}

// Keeps the order of the plan, so comparing the ids checks the sequence as well as the choice. A
// missing segmentId makes at() throw and fails the test.
std::vector<std::string> segment_ids(const Json& items) {
  std::vector<std::string> ids;
  for (const Json& item : items) ids.push_back(item.at("segmentId").get<std::string>());
  return ids;
}

TEST(WorkbenchAutoEdit, KeepsSegmentsByTagTextAndTarget) {
  WorkbenchWorld w;
  // Four segments of 6000 ms each, so the running total reads 6000, 12000, 18000, 24000.
  const std::vector<Json> six_seconds = {auto_edit_segment("a", 0, 6000, "one"), auto_edit_segment("b", 6000, 12000, "two"),
                                         auto_edit_segment("c", 12000, 18000, "three"),
                                         auto_edit_segment("d", 18000, 24000, "four")};
  struct Case {
    std::string name;
    std::vector<Json> segments;
    // Null means the request carries no targetDurationMs at all.
    Json target;
    std::vector<std::string> selected, removed;
  };
  for (const Case& c : {
           // Segments are taken while the running total is below the target. With 10000, "a" gives
           // 6000, so "b" is still taken and the total ends at 12000; with 0 nothing is. In the
           // last case "filler" counts even behind the non-text tag 3, while "Filler" does not
           // match. The 9000 ms of "tagged" and "blank" use up no target, and "backwards" must add
           // less than 50 ms, or "after" would not fit below 150.
           Case{"no target keeps all", six_seconds, nullptr, {"a", "b", "c", "d"}, {}},
           Case{"target passed by one segment", six_seconds, 10000, {"a", "b"}, {"c", "d"}},
           Case{"target 0 removes all", six_seconds, 0, {}, {"a", "b", "c", "d"}},
           Case{"tags and blanks",
                {auto_edit_segment("tagged", 0, 9000, "long story", Json::array({3, "filler"})),
                 auto_edit_segment("capital", 0, 100, "kept", Json::array({"Filler"})),
                 auto_edit_segment("blank", 0, 9000, "  \n"), auto_edit_segment("backwards", 9000, 100, "x"),
                 auto_edit_segment("after", 0, 50, "y")},
                150,
                {"capital", "backwards", "after"},
                {"tagged", "blank"}},
       }) {
    // A new project for each case leaves exactly one run, so index 0 is the run just planned.
    const std::string id = auto_edit_project(w, c.segments);
    Json payload{{"projectId", id}};
    if (!c.target.is_null()) payload["targetDurationMs"] = c.target;
    const Json project = w.project_of("videoEditorV2:generate-auto-edit", payload);

    const Json& run = project["autoEditRuns"][0];
    // The request names no track, and the first one is used.
    EXPECT_EQ(run["trackId"], "t1") << c.name;
    EXPECT_EQ(segment_ids(run["plan"]["selectedSegments"]), c.selected) << c.name;
    EXPECT_EQ(segment_ids(run["plan"]["removedSegments"]), c.removed) << c.name;
    EXPECT_EQ(run["targetDurationMs"], c.target.is_number_integer() ? c.target : Json(nullptr)) << c.name;
    // The project is const here, and indexing a const JSON array past its end is undefined, so the
    // lists are read only where the case expects entries.
    if (!c.selected.empty()) {
      EXPECT_EQ(run["plan"]["selectedSegments"][0]["role"], "hook");
      EXPECT_EQ(run["plan"]["selectedSegments"][0]["priority"], 100);
    }
    if (c.selected.size() > 1) {
      EXPECT_EQ(run["plan"]["selectedSegments"][1]["role"], "detail");
      EXPECT_EQ(run["plan"]["selectedSegments"][1]["priority"], 99);
    }
    EXPECT_EQ(run["status"], "planned");
    // The goal that is recorded when the request gives none.
    EXPECT_EQ(run["userGoal"], "剪成节奏紧凑的粗剪");
    EXPECT_EQ(project["status"], "auto_editing");
    // Planning changes no clip and pushes no undo snapshot; applying does.
    EXPECT_EQ(project["undoStack"], Json::array());
  }
  // A target that is not a whole number is no target: the run is planned without one.
  const std::string id = auto_edit_project(w, six_seconds);
  for (const Json& target : {Json(10000.5), Json("10000")}) {
    const Result<Json> planned = w.call("videoEditorV2:generate-auto-edit", {{"projectId", id}, {"targetDurationMs", target}});
    ASSERT_TRUE(planned) << target << ": " << planned.error();
  }
}

TEST(WorkbenchAutoEdit, ChoosesTheTrackAndStacksRunsNewestFirst) {
  WorkbenchWorld w;
  const std::string id = auto_edit_project(w, {auto_edit_segment("a", 0, 1000, "one")});
  Json project = w.project_of("videoEditorV2:generate-auto-edit", {{"projectId", id}, {"trackId", "t2"}, {"goal", "快"}});
  EXPECT_EQ(segment_ids(project["autoEditRuns"][0]["plan"]["selectedSegments"]), std::vector<std::string>{"only"});
  EXPECT_EQ(project["autoEditRuns"][0]["userGoal"], "快");

  // An unknown track is no error: the run is recorded under the id that was sent, with nothing
  // selected or removed.
  project = w.project_of("videoEditorV2:generate-auto-edit", {{"projectId", id}, {"trackId", "nobody"}});
  ASSERT_EQ(project["autoEditRuns"].size(), 2u);
  EXPECT_EQ(project["autoEditRuns"][0]["trackId"], "nobody");
  EXPECT_EQ(project["autoEditRuns"][0]["plan"]["selectedSegments"], Json::array());
  EXPECT_EQ(project["autoEditRuns"][0]["plan"]["removedSegments"], Json::array());
  // Applying finds a run by its id, so two runs planned in quick succession must not share one.
  EXPECT_NE(project["autoEditRuns"][0]["id"], project["autoEditRuns"][1]["id"]);
}

TEST(WorkbenchAutoEdit, ApplyEnablesTheSelectedClipsAndUndoBringsThePlanBack) {
  WorkbenchWorld w;
  // No target is sent later, so the "remove" tag alone keeps "b" out of the selection.
  const std::string id = auto_edit_project(
      w, {auto_edit_segment("a", 0, 1000, "one"), auto_edit_segment("b", 1000, 2000, "drop", Json::array({"remove"}))});
  Json stored = w.stored(id);
  Json kept = workbench_clip("clip-a", 0, 1000, 0, 1000);
  // The number 7 is not a segment id; it must be passed over without hiding the "a" behind it.
  kept["transcriptSegmentIds"] = Json::array({7, "a"});
  Json dropped = workbench_clip("clip-b", 1000, 2000, 1000, 2000);
  dropped["transcriptSegmentIds"] = Json::array({"b"});
  dropped["disabled"] = false;
  Json plain = workbench_clip("clip-c", 2000, 3000, 0, 1000);
  // This clip starts disabled and is given no segment ids, so it shows that applying leaves such
  // clips alone.
  plain["disabled"] = true;
  stored["timeline"]["tracks"][0]["clips"] = Json::array({kept, dropped, plain});
  w.store(stored);
  const Json planned = w.project_of("videoEditorV2:generate-auto-edit", {{"projectId", id}});
  const std::string run_id = planned["autoEditRuns"][0]["id"].get<std::string>();

  Json project = w.project_of("videoEditorV2:apply-auto-edit", {{"projectId", id}, {"runId", run_id}});
  EXPECT_EQ(primary_clip(project, 0)["disabled"], false);
  EXPECT_EQ(primary_clip(project, 1)["disabled"], true);
  EXPECT_EQ(primary_clip(project, 2)["disabled"], true);
  EXPECT_EQ(project["autoEditRuns"][0]["status"], "applied");
  EXPECT_TRUE(project["autoEditRuns"][0]["appliedAt"].is_string());
  EXPECT_EQ(project["status"], "ready");
  EXPECT_EQ(project["undoStack"][0]["label"], "应用自动粗剪");

  project = w.project_of("videoEditorV2:undo-timeline", {{"projectId", id}});
  // The whole list is compared, so the run must be back to planned and free of appliedAt.
  EXPECT_EQ(project["autoEditRuns"], planned["autoEditRuns"]);
  EXPECT_EQ(primary_clip(project, 0)["disabled"], false);
  // The project status is not part of the snapshot: planning had left auto_editing, yet undo keeps
  // the ready set by applying.
  EXPECT_EQ(project["status"], "ready");

  // A run id that matches nothing disables every clip that carries segment ids.
  project = w.project_of("videoEditorV2:apply-auto-edit", {{"projectId", id}, {"runId", "auto-0"}});
  EXPECT_EQ(primary_clip(project, 0)["disabled"], true);
  EXPECT_EQ(primary_clip(project, 1)["disabled"], true);
  // With no matching run there is none to mark, so the existing plan stays planned.
  EXPECT_EQ(project["autoEditRuns"][0]["status"], "planned");
  EXPECT_EQ(project["status"], "ready");
}

}  // namespace
}  // namespace vantor::commands::video_editor_v2::workbench_test
