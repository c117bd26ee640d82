// Deciding a Kestrix learning candidate through `vantor --headless`: an accepted one is
// on disk, status and memory, once it is answered, and one whose memory cannot be
// written is refused whole.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime_records/kestrix_state.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A home whose store holds one finished Kestrix project with one pending candidate.
fs::path seed_project(const testing::TempHome& home) {
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  // Opening an output stream does not create folders, so the parent has to exist before the state
  // file is written.
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace);
  runtime_records::KestrixStateRecord kestrix;
  runtime_records::KestrixProjectRecord project;
  project.id = "project-1";
  project.goal = "a post";
  project.status = "done";
  project.updated_at = "1";
  project.learning_candidates = {
      Json{{"id", "candidate-1"}, {"statement", "Hooks in the first line win"}, {"status", "pending"}}};
  kestrix.projects.push_back(std::move(project));
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before a child process is started on it.
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"kestrixState", write_record_value(kestrix)},
                                    {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  return workspace;
}

// The id is raised before use and belongs to the caller, so request ids keep rising across a
// restart within one test: the accept uses 1 and the restarted child begins at 2.
Json invoke(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
}

// No status is sent, which the command takes as accepting.
Json accept(testing::HeadlessChild& child, int& id) {
  return invoke(child, id, "kestrix:learning-candidate-update", {{"projectId", "project-1"}, {"candidateId", "candidate-1"}});
}

std::string candidate_status(testing::HeadlessChild& child, int& id) {
  const Json projects = invoke(child, id, "kestrix:list-projects", nullptr).value("ok", Json(nullptr));
  // The list is read from either answer shape, a bare array or an object with `items`.
  const Json list = projects.is_array() ? projects : projects.value("items", Json::array());
  for (const Json& project : list) {
    if (project.value("id", "") != "project-1") continue;
    for (const Json& candidate : project.value("learningCandidates", Json::array())) {
      if (candidate.value("id", "") == "candidate-1") return candidate.value("status", "");
    }
  }
  // Returning the whole answer instead of an empty status makes a failed comparison show what the
  // child sent.
  return "missing: " + projects.dump();
}

std::vector<std::string> learned(testing::HeadlessChild& child, int& id) {
  std::vector<std::string> contents;
  for (const Json& memory : invoke(child, id, "memory:list", nullptr).value("ok", Json::array())) {
    // Memories of other types are left out, so the tests can compare the full list of learned
    // texts.
    if (memory.value("type", "") == "kestrix_learning") contents.push_back(memory.value("content", ""));
  }
  return contents;
}

// SIGKILL cannot be caught, so the child gets no chance to save on its way out. What the second
// child finds must have been on disk before the first one answered.
TEST(KestrixLearningCandidateHeadless, AnAcceptedCandidateOutlivesAKillRightAfterItsAnswer) {
  testing::TempHome home;
  seed_project(home);
  int id = 0;
  {
    testing::HeadlessChild child(home);
    const Json answer = accept(child, id);
    // The default of false makes an answer without a `success` field fail.
    ASSERT_TRUE(answer.contains("ok") && answer["ok"].value("success", false)) << answer;
    EXPECT_EQ(answer["ok"]["candidate"].value("status", ""), "accepted");
    ::kill(child.pid(), SIGKILL);
    (void)child.finish(30s);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(candidate_status(restarted, id), "accepted");
  EXPECT_EQ(learned(restarted, id), std::vector<std::string>{"Hooks in the first line win"});
  EXPECT_EQ(restarted.finish(30s), 0);
}

TEST(KestrixLearningCandidateHeadless, ACandidateWhoseMemoryCannotBeWrittenStaysUndecided) {
  testing::TempHome home;
  const fs::path workspace = seed_project(home);
  // The memory folder's place is taken by a file, in the workspace and in the home
  // folder's fallback: no memory can be written.
  fs::create_directories(home.home() / ".vantor");
  // Both places must be blocked, because with only the workspace taken the memory could still go
  // to the fallback.
  for (const fs::path& taken : {workspace / "memory", home.home() / ".vantor" / "memory"}) {
    std::ofstream(taken) << "not a folder";
  }
  int id = 0;
  {
    testing::HeadlessChild child(home);
    const Json answer = accept(child, id);
    ASSERT_TRUE(answer.contains("ok")) << answer;
    // The refusal comes inside a normal `ok` answer. The default is true here, so a missing
    // `success` field fails the test instead of passing as a refusal.
    EXPECT_EQ(answer["ok"].value("success", true), false) << answer;
    EXPECT_FALSE(answer["ok"].value("error", "").empty()) << answer;
    // Asking the same child first shows that its state in memory was not left half decided; the
    // restarted child below shows the same for the disk.
    EXPECT_EQ(candidate_status(child, id), "pending");
    EXPECT_TRUE(learned(child, id).empty());
    EXPECT_EQ(child.finish(30s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(candidate_status(restarted, id), "pending");
  EXPECT_TRUE(learned(restarted, id).empty());
  EXPECT_EQ(restarted.finish(30s), 0);
}

}  // namespace
}  // namespace vantor
