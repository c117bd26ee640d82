/*
 * Checks how a runtime task's metadata, artifacts and checkpoints become a project record in the
 * store. The tests build an AppStore, call sync_kestrix_project_from_runtime_task with a task id,
 * then inspect the returned project and what the call changed in the store. The task must already
 * be in runtime_tasks, and its metadata decides whether a sync happens and under which project id.
 * The same call also updates the collaboration session and members tied to the task.
 * ScopedClockPin fixes the time where project stamps are compared.
 */
#include "runtime/kestrix_orchestration/project_sync.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "store/app_store.h"

namespace vantor::runtime::kestrix_orchestration {
namespace {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabSessionRecord;
using runtime_records::KestrixProjectRecord;
using runtime_records::RuntimeArtifact;
using runtime_records::RuntimeCheckpoint;
using runtime_records::RuntimeTask;

// The task's own stamps, 100 and 200, differ from the pinned clock values, so a project stamp
// copied from the task instead of the clock would show up.
RuntimeTask project_sync_task(std::string id, Json metadata) {
  RuntimeTask task;
  task.id = std::move(id);
  task.task_type = "kestrix_orchestration";
  task.status = "running";
  task.runtime_mode = "default";
  task.metadata = std::move(metadata);
  task.created_at = 100;
  task.updated_at = 200;
  return task;
}

RuntimeArtifact project_sync_artifact(std::string type, std::optional<std::string> path, std::optional<Json> payload) {
  RuntimeArtifact artifact;
  // The id has to be built before the next line moves type away; afterwards the string's content
  // is unspecified.
  artifact.id = "artifact-" + type;
  artifact.type = std::move(type);
  artifact.label = "label";
  artifact.path = std::move(path);
  artifact.payload = std::move(payload);
  artifact.created_at = 150;
  return artifact;
}

// Mixes usable and unusable parts. Of the four nodes, research gives one skill because the empty
// string and the 5 are skipped, review gives two, and loose and the bare string give none: three
// skill runs in total. The padded platform, node id and skill id must come out trimmed.
Json project_sync_graph() {
  return Json{{"platform", " xiaohongshu "},
              {"contentFormat", "note"},
              {"nodes",
               Json::array({Json{{"id", " research "}, {"agentId", "research_agent"},
                                 {"skillIds", Json::array({" xhs.topic_brief ", "", 5})}},
                            Json{{"id", "review"}, {"skillIds", Json::array({"editor.fact_check", "review.score"})}},
                            Json{{"id", "loose"}, {"skillIds", "not-a-list"}},
                            Json("not-a-node")})}};
}

TEST(KestrixProjectSync, GatesLeaveTheStoreAlone) {
  struct Case {
    const char* name;
    std::optional<Json> metadata;
  };
  // The rows fail different gates: metadata that is absent or not an object, a source that isn't
  // the exact lower-case text, and a blank projectId together with an empty runId, which leaves
  // nothing to name the project by.
  const Case cases[] = {
      {"no metadata", std::nullopt},
      {"capitalised source", Json{{"source", "Kestrix-Orchestrator"}, {"projectId", "p"}}},
      {"source not a string", Json{{"source", 1}, {"projectId", "p"}}},
      {"no project and no run", Json{{"source", "kestrix-orchestrator"}, {"projectId", "  "}, {"runId", ""}}},
      {"metadata not an object", Json::array({"kestrix-orchestrator"})},
  };
  for (const auto& c : cases) {
    store::AppStore store;
    // A non-default starting value lets the comparison below notice a refused sync that clears or
    // overwrites the current project.
    store.kestrix_state.current_project_id = "earlier";
    RuntimeTask task = project_sync_task("task-1", Json::object());
    // Set directly because the helper takes a plain Json and can't express absent metadata.
    task.metadata = c.metadata;
    task.status = "completed";
    store.runtime_tasks.push_back(task);
    const auto before = store.kestrix_state;
    EXPECT_FALSE(sync_kestrix_project_from_runtime_task(store, "task-1")) << c.name;
    EXPECT_TRUE(store.kestrix_state == before) << c.name;
  }
  store::AppStore store;
  EXPECT_FALSE(sync_kestrix_project_from_runtime_task(store, "task-missing"));
  EXPECT_TRUE(store.kestrix_state.projects.empty());
}

TEST(KestrixProjectSync, FillsTheProjectFromTaskGraphAndOutputs) {
  store::AppStore store;
  // The padded source still passes, so it is trimmed before the comparison. With projectId blank,
  // the id is derived from the trimmed runId: " kestrix-run-9 " becomes
  // "kestrix-project:kestrix-run-9".
  RuntimeTask task = project_sync_task("task-7", Json{{"source", "  kestrix-orchestrator "},
                                                      {"projectId", " "},
                                                      {"runId", " kestrix-run-9 "},
                                                      {"graphId", "kestrix-graph-9"},
                                                      {"kestrixTaskGraph", project_sync_graph()}});
  task.last_error = "half done";
  const Json reviewer_output = {{"roleId", "reviewer"},
                                {"learningCandidates", Json::array({"keep hooks short"})},
                                {"issues", Json::array()}};
  // The order matters to two results. artifact_path is the first path found on an artifact of
  // whatever type, here /tmp/first.md on the third entry. The outputs are joined in list order:
  // two from the second entry, one from the fourth and none from the fifth, whose outputs isn't a
  // list.
  task.artifacts = {
      project_sync_artifact("note", std::nullopt, std::nullopt),
      project_sync_artifact("subagent-orchestration", std::nullopt,
                            Json{{"outputs", Json::array({Json{{"roleId", "planner"}}, reviewer_output})}}),
      project_sync_artifact("other", "/tmp/first.md", Json{{"outputs", Json::array({"ignored"})}}),
      project_sync_artifact("subagent-orchestration", "/tmp/second.md", Json{{"outputs", Json::array({"third"})}}),
      project_sync_artifact("subagent-orchestration", std::nullopt, Json{{"outputs", "not-a-list"}}),
  };
  RuntimeCheckpoint checkpoint;
  checkpoint.id = "cp-1";
  checkpoint.type = "route";
  checkpoint.node_id = "plan";
  task.checkpoints = {checkpoint};
  store.runtime_tasks.push_back(task);

  // The lambda ends the pin's lifetime as soon as the sync returns; the project stamps and skill
  // runs made inside it get 5000.
  const auto project = [&] {
    ScopedClockPin pin(5000);
    return sync_kestrix_project_from_runtime_task(store, "task-7");
  }();
  ASSERT_TRUE(project);
  ASSERT_EQ(store.kestrix_state.projects.size(), 1u);
  EXPECT_EQ(store.kestrix_state.projects[0], *project);
  EXPECT_EQ(store.kestrix_state.current_project_id, "kestrix-project:kestrix-run-9");

  EXPECT_EQ(project->id, "kestrix-project:kestrix-run-9");
  EXPECT_EQ(project->goal, "task-7");  // no goal: the task id stands in
  EXPECT_EQ(project->platform, "xiaohongshu");
  EXPECT_EQ(project->content_format, "note");
  EXPECT_EQ(project->task_type, "kestrix_orchestration");
  EXPECT_EQ(project->status, "running");
  EXPECT_EQ(project->run_id, "kestrix-run-9");
  EXPECT_EQ(project->graph_id, "kestrix-graph-9");
  EXPECT_EQ(project->runtime_task_id, "task-7");
  EXPECT_FALSE(project->collab_session_id);
  EXPECT_EQ(project->artifact_path, "/tmp/first.md");
  ASSERT_EQ(project->artifacts.size(), 5u);
  // Artifacts are carried over in task order and in written record form, even those that give no
  // outputs.
  EXPECT_EQ(project->artifacts[2], write_record_value(task.artifacts[2]));
  ASSERT_EQ(project->checkpoints.size(), 1u);
  EXPECT_EQ(project->checkpoints[0], write_record_value(checkpoint));
  EXPECT_EQ(project->created_at, "5000");
  EXPECT_EQ(project->updated_at, "5000");

  // Only orchestration artifacts give outputs, one after the other.
  const Json expected_outputs = Json::array({Json{{"roleId", "planner"}}, reviewer_output, "third"});
  ASSERT_TRUE(project->metadata);
  // The whole object is compared, so one extra metadata key fails the test. The graph is kept as
  // it was given, padding included, although the platform and ids read from it are trimmed.
  EXPECT_EQ(*project->metadata, (Json{{"source", "kestrix-orchestrator"},
                                      {"kestrixTaskGraph", project_sync_graph()},
                                      {"orchestrationOutputs", expected_outputs},
                                      {"runtimeTaskStatus", "running"},
                                      {"runtimeTaskError", "half done"}}));
  // Of the three outputs, the planner's has no learningCandidates and "third" isn't an object, so
  // just the reviewer's single statement arrives, credited to its roleId.
  ASSERT_EQ(project->learning_candidates.size(), 1u);
  EXPECT_EQ(project->learning_candidates[0]["statement"], "keep hooks short");
  EXPECT_EQ(project->learning_candidates[0]["proposedBy"], "reviewer");

  ASSERT_EQ(project->skill_runs.size(), 3u);
  // A node gives one run for each usable skill, carrying the task's status and id. A node without
  // agentId gets an empty text there; its runs aren't dropped.
  EXPECT_EQ(project->skill_runs[0], (Json{{"agentId", "research_agent"},
                                          {"nodeId", "research"},
                                          {"recordedAt", "5000"},
                                          {"skillId", "xhs.topic_brief"},
                                          {"status", "running"},
                                          {"taskId", "task-7"}}));
  EXPECT_EQ(project->skill_runs[1]["agentId"], "");
  EXPECT_EQ(project->skill_runs[2]["skillId"], "review.score");
}

TEST(KestrixProjectSync, TaskWithoutGraphGetsAnEmptyOne) {
  store::AppStore store;
  // An explicit projectId is trimmed and used as it is, without the prefix that an id made from a
  // runId gets.
  RuntimeTask task = project_sync_task("task-2", Json{{"source", "kestrix-orchestrator"}, {"projectId", " proj-a "}});
  task.goal = "写一篇笔记";
  store.runtime_tasks.push_back(task);
  const auto project = sync_kestrix_project_from_runtime_task(store, "task-2");
  ASSERT_TRUE(project);
  EXPECT_EQ(project->id, "proj-a");
  EXPECT_EQ(project->goal, "写一篇笔记");
  EXPECT_FALSE(project->platform || project->content_format || project->run_id || project->artifact_path);
  EXPECT_TRUE(project->skill_runs.empty() && project->learning_candidates.empty());
  // Without a graph, an error or outputs, the metadata holds an empty object, null and an empty
  // list in their places.
  EXPECT_EQ((*project->metadata)["kestrixTaskGraph"], Json::object());
  EXPECT_EQ((*project->metadata)["runtimeTaskError"], nullptr);
  EXPECT_EQ((*project->metadata)["orchestrationOutputs"], Json::array());
}

TEST(KestrixProjectSync, ResyncReplacesInPlaceAndKeepsCreatedAt) {
  store::AppStore store;
  KestrixProjectRecord other;
  other.id = "other";
  other.updated_at = "1";
  store.kestrix_state.projects = {other};
  store.runtime_tasks.push_back(
      project_sync_task("task-3", Json{{"source", "kestrix-orchestrator"}, {"projectId", "proj-b"}}));
  KestrixProjectRecord later = other;
  later.id = "later";

  {
    ScopedClockPin pin(1000);
    ASSERT_TRUE(sync_kestrix_project_from_runtime_task(store, "task-3"));
  }
  // Added after the first sync, so the project sits between two others; removing and appending it
  // again would move it from index 1 to index 2.
  store.kestrix_state.projects.push_back(later);
  store.runtime_tasks[0].status = "completed";
  {
    ScopedClockPin pin(2000);
    const auto again = sync_kestrix_project_from_runtime_task(store, "task-3");
    ASSERT_TRUE(again);
    // The second sync runs at 2000 yet keeps 1000, so created_at has to be taken from the stored
    // project before that is replaced.
    EXPECT_EQ(again->created_at, "1000");
    EXPECT_EQ(again->updated_at, "2000");
  }
  const auto& projects = store.kestrix_state.projects;
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[0].id, "other");
  EXPECT_EQ(projects[1].id, "proj-b");
  EXPECT_EQ(projects[1].status, "completed");
  EXPECT_EQ(projects[1].created_at, "1000");
  EXPECT_EQ(projects[2].id, "later");

  // A stored project without a creation stamp takes the sync's stamp.
  store.kestrix_state.projects[1].created_at.reset();
  ScopedClockPin pin(3000);
  EXPECT_EQ(sync_kestrix_project_from_runtime_task(store, "task-3")->created_at, "3000");
}

// Both stamps start at 10 so that a later write to the member becomes visible.
CollabMemberRecord project_sync_member(std::string id, std::string session_id, std::optional<Json> metadata) {
  CollabMemberRecord member;
  member.id = std::move(id);
  member.session_id = std::move(session_id);
  member.status = "working";
  member.metadata = std::move(metadata);
  member.last_activity_at = 10;
  member.updated_at = 10;
  return member;
}

TEST(KestrixProjectSync, EndedTaskClosesItsTeamAndTemporaryMembers) {
  struct Case {
    const char* task_status;
    const char* session_status;
    const char* temporary_status;
  };
  // The running row must change nothing. In the ended rows the session takes the task's status,
  // whereas a cancelled task leaves its temporary members failed, not cancelled.
  for (const auto& c : {Case{"running", "active", "working"}, Case{"cancelled", "cancelled", "failed"},
                        Case{"failed", "failed", "failed"}, Case{"completed", "completed", "completed"}}) {
    store::AppStore store;
    CollabSessionRecord unrelated;
    unrelated.id = "team-0";
    unrelated.status = "active";
    unrelated.metadata = Json{{"sourceTaskId", "task-other"}};
    CollabSessionRecord team = unrelated;
    team.id = "team-1";
    // The padded id must still match task-4 once trimmed, while team-0 names another task and has
    // to stay active.
    team.metadata = Json{{"sourceTaskId", " task-4 "}};
    store.collab_sessions = {unrelated, team};
    // Just m-temp meets both conditions: it belongs to the matched session and its temporary is
    // the boolean true. The text "true", false, missing metadata, or membership of another session
    // each leave a member alone.
    store.collab_members = {
        project_sync_member("m-temp", "team-1", Json{{"temporary", true}}),
        project_sync_member("m-kept", "team-1", Json{{"temporary", false}}),
        project_sync_member("m-text", "team-1", Json{{"temporary", "true"}}),
        project_sync_member("m-bare", "team-1", std::nullopt),
        project_sync_member("m-elsewhere", "team-0", Json{{"temporary", true}}),
    };
    RuntimeTask task = project_sync_task("task-4", Json{{"source", "kestrix-orchestrator"}, {"runId", "run-4"}});
    task.status = c.task_status;
    // 900 and 950 differ so the checks can tell them apart: completion and last activity come from
    // completed_at, updated_at from the task's updated_at. Even the running task carries 900, so
    // its status decides, not the presence of a completion time.
    task.completed_at = 900;
    task.updated_at = 950;
    store.runtime_tasks.push_back(task);

    const auto project = sync_kestrix_project_from_runtime_task(store, "task-4");
    ASSERT_TRUE(project) << c.task_status;
    EXPECT_EQ(project->collab_session_id, "team-1");
    EXPECT_EQ(store.collab_sessions[0].status, "active") << c.task_status;
    EXPECT_EQ(store.collab_sessions[1].status, c.session_status) << c.task_status;
    EXPECT_EQ(store.collab_members[0].status, c.temporary_status) << c.task_status;
    for (std::size_t i = 1; i < store.collab_members.size(); ++i) {
      EXPECT_EQ(store.collab_members[i].status, "working") << c.task_status << " " << store.collab_members[i].id;
      EXPECT_EQ(store.collab_members[i].updated_at, 10);
    }
    // The string_view compares text; comparing the bare char pointers would compare addresses.
    const bool ended = std::string_view(c.task_status) != "running";
    EXPECT_EQ(store.collab_sessions[1].completed_at, ended ? std::optional<std::int64_t>(900) : std::nullopt);
    EXPECT_EQ(store.collab_sessions[1].updated_at, ended ? 950 : 0);
    EXPECT_EQ(store.collab_members[0].last_activity_at, ended ? 900 : 10);
    EXPECT_EQ(store.collab_members[0].updated_at, ended ? 950 : 10);
  }
}

}  // namespace
}  // namespace vantor::runtime::kestrix_orchestration
