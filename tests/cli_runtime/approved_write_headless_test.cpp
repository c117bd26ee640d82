// A write the user approved to a file outside the workspace that does not exist yet
// lands there, and only that file: the rest of its folder stays out of the command's
// reach. Driven as the agent does it: a loopback model runs the shell tool, the user
// approves through the front end's channel while the turn waits, and the command runs.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
#include "cli_runtime/scripted_shell_model.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime {
namespace {

TEST(ApprovedWriteHeadless, AnApprovedNewFileOutsideTheWorkspaceIsWrittenAndNothingElseThere) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  ScriptedShellModel model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  std::ofstream(workspace_folder(home) / "notes.txt") << "approved content\n";
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "left alone\n";
  const fs::path target = outside / "new.txt";
  const fs::path neighbour = outside / "neighbour.txt";

  // The copy writes the approved file. The in-place sed run is approved for that file
  // alone (its last argument) and tries to write a neighbour beside it with "w" (and
  // its own temporary file there, which is how it edits in place).
  const std::string copy = "cp notes.txt " + target.string();
  const std::string sed = "sed -i -e 'w " + neighbour.string() + "' " + target.string();
  model.turns = {{copy, sed}};

  testing::HeadlessChild child(home);
  child.request(1, "ipc_send",
                Json{{"channel", "chat:send-message"},
                     {"payload", {{"sessionId", "agent-session"}, {"message", "把笔记复制出去"}}}});
  // Each command waits in the turn for the user's approval, and runs once it is given.
  std::vector<Json> seen;
  std::set<std::string> answered;
  int id = 10;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (model.finished() == 0 && std::chrono::steady_clock::now() < deadline) {
    if (auto message = child.read_message(300ms)) seen.push_back(std::move(*message));
    // Events read while a request waited for its own answer are kept by the child.
    std::vector<std::string> asked;
    const std::vector<Json>* lists[] = {&child.events(), &seen};
    for (const std::vector<Json>* messages : lists) {
      for (const Json& message : *messages) {
        if (message.value("event", "") != "runtime:event") continue;
        if (message["payload"].value("eventType", "") != "runtime:cli-escalation-requested") continue;
        asked.push_back(message["payload"]["payload"].value("escalationId", ""));
      }
    }
    for (const std::string& escalation : asked) {
      if (!answered.insert(escalation).second) continue;
      if (answered.size() == 1) EXPECT_FALSE(fs::exists(target)) << "nothing is written before the approval";
      Json approved = child.request(id++, "ipc_invoke",
                                    Json{{"channel", "cli-runtime:approve-escalation"},
                                         {"payload", {{"escalationId", escalation}, {"scope", "once"}}}},
                                    60s);
      ASSERT_TRUE(approved.contains("ok")) << approved;
    }
  }
  ASSERT_GT(model.finished(), 0) << "the turn did not finish: " << Json(seen).dump();
  EXPECT_EQ(answered.size(), 2u);

  const Json copied = model.result("t0-c0");
  EXPECT_EQ(copied.value("status", ""), "completed") << copied;
  EXPECT_EQ(copied.value("exitCode", Json()), 0) << copied;
  EXPECT_EQ(read_text(target), "approved content\n");

  // Whether sed could then replace the file or not, nothing beside it was written.
  const Json edited = model.result("t0-c1");
  EXPECT_FALSE(edited.contains("missing")) << edited;
  EXPECT_NE(edited.value("status", ""), "awaiting_escalation") << edited;
  EXPECT_FALSE(fs::exists(neighbour)) << "a neighbour of the approved file was written: " << edited;
  EXPECT_EQ(read_text(outside / "keep.txt"), "left alone\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep.txt", "new.txt"}));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::cli_runtime
