/*
 * Drives the runtime as a child process over its IPC channels and checks that folded reports stay
 * reachable through the task they belonged to. One child fills a task up to its report cap, goes
 * past it twice with reports that carry artifacts, and exits. A second child on the same home
 * directory then lists the task again, so what it sees must have been saved by the first.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::runtime::collab_runtime {
namespace {

using namespace std::chrono_literals;

// Raises the caller's id before sending, so requests in one child get distinct ids. An answer
// without "ok" fails the test but does not stop it: the caller gets a null value.
Json invoke(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  Json answer = child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

// Gives null when the task is not listed, but an empty array when it is listed without artifacts.
Json task_artifacts(testing::HeadlessChild& child, int& id, const Json& session_id, const Json& task_id) {
  for (const Json& task : invoke(child, id, "team-runtime:list-tasks", Json{{"sessionId", session_id}})) {
    if (task["id"] == task_id) return task.value("artifacts", Json::array());
  }
  return Json();
}

std::size_t archive_entries(const Json& artifacts) {
  std::size_t count = 0;
  for (const Json& artifact : artifacts) count += artifact.value("kind", "") == "collab-report-archive";
  return count;
}

// The reports folded away once a task passes its report cap live on only in the archive
// entry on the task, so a report whose artifacts replace the task's own keeps that
// entry, also when it is the very report that made it, and across a restart.
TEST(CollabReportArchiveHeadless, ReportsThatReplaceArtifactsKeepTheArchiveEntry) {
  testing::TempHome home;
  Json session_id;
  Json task_id;
  {
    testing::HeadlessChild child(home);
    int id = 0;
    session_id = invoke(child, id, "collab:sessions:create", Json{{"runtimeMode", "team"}, {"title", "T"}})["id"];
    const Json member_id =
        invoke(child, id, "team-runtime:add-member", Json{{"sessionId", session_id}, {"displayName", "W"}})["id"];
    task_id = invoke(child, id, "team-runtime:create-task", Json{{"sessionId", session_id}, {"title", "t"}})["id"];
    const Json report = {{"sessionId", session_id}, {"memberId", member_id}, {"taskId", task_id}};
    // r0 to r199 fill the cap exactly, so nothing is folded until the next report.
    for (int n = 0; n < 200; ++n) {
      Json periodic = report;
      periodic["summary"] = "r" + std::to_string(n);
      invoke(child, id, "collab:reports:submit", periodic);
    }
    // This 201st report both pushes r0 out and brings artifacts of its own, so one submission has
    // to create the archive entry and replace the artifacts without losing it.
    Json folding = report;
    folding["summary"] = "draft ready";
    folding["artifacts"] = Json::array({Json{{"path", "draft.md"}}});
    invoke(child, id, "collab:reports:submit", folding);

    Json artifacts = task_artifacts(child, id, session_id, task_id);
    ASSERT_EQ(archive_entries(artifacts), 1u) << artifacts;
    EXPECT_EQ(artifacts.back(), (Json{{"path", "draft.md"}})) << artifacts;
    for (const Json& artifact : artifacts) {
      if (artifact.value("kind", "") != "collab-report-archive") continue;
      EXPECT_EQ(artifact["removedCount"], 1);
      EXPECT_EQ(artifact["reports"][0]["summary"], "r0");
    }

    // A later report's artifacts still replace the task's own, not the archive.
    Json later = report;
    later["artifacts"] = Json::array({Json{{"path", "final.md"}}});
    invoke(child, id, "collab:reports:submit", later);
    artifacts = task_artifacts(child, id, session_id, task_id);
    // The 202nd report folds one more, in an entry of its own: two archives plus final.md make
    // three, and draft.md is gone.
    EXPECT_EQ(archive_entries(artifacts), 2u) << artifacts;
    ASSERT_EQ(artifacts.size(), 3u) << artifacts;
    EXPECT_EQ(artifacts.back(), (Json{{"path", "final.md"}})) << artifacts;
    EXPECT_EQ(child.finish(30s), 0);
  }
  testing::HeadlessChild again(home);
  // Request ids start over with the new process.
  int id = 0;
  const Json artifacts = task_artifacts(again, id, session_id, task_id);
  EXPECT_EQ(archive_entries(artifacts), 2u) << artifacts;
  EXPECT_EQ(again.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::runtime::collab_runtime
