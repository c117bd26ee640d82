// The start of the knowledge index when the workspace is chosen as the program starts,
// and what the index status says when that start failed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::knowledge_index::index_start {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kGiveUp = std::chrono::seconds(90);

struct Program {
  explicit Program(const vantor::testing::TempHome& home) : child(home) {}

  Json invoke(const std::string& channel, const Json& payload) {
    return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                         std::chrono::seconds(60));
  }

  // The paths of the hits of `word` in the source's index; nothing while the search
  // still reads the files themselves (no index of the source yet).
  std::vector<std::string> hit_paths(const std::string& source_id, const std::string& word) {
    Json found = invoke("knowledge:grep", Json{{"sourceId", source_id}, {"query", word}, {"limit", 20}});
    std::vector<std::string> paths;
    if (!found["ok"].value("searchMode", "").starts_with("indexed-blocks")) return paths;
    for (const Json& hit : found["ok"]["hits"]) paths.push_back(hit.value("path", ""));
    return paths;
  }

  vantor::testing::HeadlessChild child;
  int next_id = 1;
};

template <class Done>
bool wait_until(Done done) {
  const auto deadline = Clock::now() + kGiveUp;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The workspace is set by the very first request, while the index's own start may still
// be under way with the workspace it found before; the folder watcher must run all the
// same, so a file edited in a tracked folder later is indexed again.
TEST(KnowledgeIndexStartHeadless, WorkspaceSetAsTheFirstRequestStillLeavesTheFolderWatcherRunning) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    vantor::testing::TempHome home;
    const fs::path workspace = home.root() / "ws";
    const fs::path docs = home.root() / "docs";
    fs::create_directories(workspace);
    fs::create_directories(docs);
    std::ofstream(docs / "a.md") << "# A\n\noriginalword\n";

    Program program(home);
    Json saved = program.invoke("db:save-settings", Json{{"workspace_dir", workspace.string()}});
    ASSERT_TRUE(saved.contains("ok")) << saved;
    Json added = program.invoke("knowledge:ingest-document-source",
                                Json{{"kind", "tracked-folder"}, {"rootPath", docs.string()}, {"name", "docs"}});
    ASSERT_TRUE(added.contains("ok")) << added;
    const std::string source_id = added["ok"]["source"].value("id", "");
    ASSERT_TRUE(wait_until([&] { return program.hit_paths(source_id, "originalword").size() == 1; }))
        << "the folder was never built";

    // The workspace's knowledge folder and the tracked folder.
    ASSERT_TRUE(wait_until([&] {
      Json pool = program.invoke("background-workers:get-pool-state", Json::object());
      return pool["ok"]["dedicatedWorkers"]["knowledgeWatcher"]["state"].value("watchedRootCount", 0) >= 2;
    })) << "the folders are not watched";

    // Saved beside the folder and moved in, as an editor saves.
    std::ofstream(home.root() / "saving.md") << "# A\n\nchangedword\n";
    fs::rename(home.root() / "saving.md", docs / "a.md");
    EXPECT_TRUE(wait_until([&] { return program.hit_paths(source_id, "changedword").size() == 1; }))
        << "the edit was never indexed: " << program.child.stderr_tail();
    Json status = program.invoke("knowledge:get-index-status", Json::object());
    EXPECT_TRUE(status["ok"]["lastError"].is_null()) << status;
    EXPECT_EQ(program.child.finish(std::chrono::seconds(60)), 0);
  }
}

// A start of the index that failed shows in the index status once the catalog can be
// read again, instead of a status without error.
TEST(KnowledgeIndexStartHeadless, AFailedStartShowsInTheIndexStatus) {
  vantor::testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", workspace.string()}}}, {"activeSpaceId", "space-a"}}
                                   .dump();
  // A file where the catalog folder belongs: the catalog cannot be made.
  const fs::path blocker = workspace / "spaces" / "space-a" / ".vantor" / "index";
  fs::create_directories(blocker.parent_path());
  std::ofstream(blocker) << "not a folder";

  Program program(home);
  const fs::path host_log = home.config() / "Vantor" / "logs" / "current" / "host.ndjson";
  ASSERT_TRUE(wait_until(
      [&] { return read_whole_file(host_log).find("startup.knowledge_index_init_failed") != std::string::npos; }))
      << "the index start did not fail";
  fs::remove(blocker);

  Json status = program.invoke("knowledge:get-index-status", Json::object());
  ASSERT_TRUE(status.contains("ok")) << status;
  EXPECT_TRUE(status["ok"]["lastError"].is_string()) << status;
  EXPECT_EQ(program.child.finish(std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index::index_start
