// The session and wander channels read their requests once, through the real program:
// the shapes the chat page, the manuscript editor and the workflow tool send are served.
// (Each channel's other forms, unknown keys and values of the wrong kind are in the
// table of channel_requests_table_test.cpp.)
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SessionRequestsHeadless, CallersShapesAreServed) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path store_folder = home.config() / "Vantor";
  fs::create_directories(store_folder);
  fs::create_directories(workspace);
  std::ofstream(store_folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}.dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  // The chat page's shapes: bare ids and titles, and small objects.
  const Json created = invoke("chat:create-session", "  旅行计划  ");
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string session = created["ok"]["id"];
  EXPECT_EQ(created["ok"]["title"], "旅行计划");
  const Json renamed = invoke("chat:rename-session", {{"sessionId", session}, {"title", "行程"}});
  ASSERT_EQ(renamed["ok"]["session"]["title"], "行程") << renamed;
  const Json forked = invoke("sessions:fork", {{"sessionId", session}});
  ASSERT_EQ(forked["ok"]["success"], true) << forked;
  const std::string fork_id = forked["ok"]["session"]["id"];
  EXPECT_EQ(invoke("chat:get-messages", session)["ok"], Json::array());
  EXPECT_TRUE(invoke("chat:get-context-usage", session)["ok"].is_object());
  EXPECT_EQ(invoke("sessions:get-tool-results", {{"sessionId", session}, {"limit", 500}})["ok"], Json::array());
  EXPECT_EQ(invoke("sessions:get", {{"sessionId", session}})["ok"]["chatSession"]["id"], session);
  EXPECT_TRUE(invoke("sessions:resume", {{"sessionId", session}}).contains("ok"));
  EXPECT_EQ(invoke("sessions:get-transcript", {{"sessionId", session}, {"limit", 5}})["ok"], Json::array());
  EXPECT_EQ(invoke("sessions:list", {{"offset", 0}, {"limit", 1}})["ok"]["total"], 2);
  // The manuscript editor binds its manuscript's session with the package metadata.
  const Json bound = invoke("chat:getOrCreateContextSession",
                            {{"contextType", "manuscript"},
                             {"contextId", "drafts/a.md"},
                             {"title", "A"},
                             {"metadata", {{"associatedPackageFilePath", "drafts/a.md"},
                                           {"associatedPackageKind", "longform"}}}});
  ASSERT_TRUE(bound.contains("ok")) << bound;
  EXPECT_EQ(bound["ok"]["metadata"]["associatedPackageKind"], "longform");
  EXPECT_EQ(invoke("chat:list-context-sessions", {{"contextType", "manuscript"}, {"contextId", "drafts/a.md"}})["ok"]
                .size(),
            1u);
  // The workflow tool's diagnostics session: every key sent, null when not given.
  const Json diagnostics =
      invoke("chat:create-diagnostics-session", {{"contextId", nullptr}, {"contextType", "job"}, {"title", nullptr}});
  ASSERT_TRUE(diagnostics.contains("ok")) << diagnostics;
  EXPECT_EQ(diagnostics["ok"]["id"], "context-session:job:developer-diagnostics");
  const Json file_session = invoke("chat:getOrCreateFileSession", {{"filePath", "notes/plan.md"}});
  ASSERT_EQ(file_session["ok"]["title"], "plan") << file_session;
  EXPECT_EQ(invoke("chat:update-session-metadata", {{"sessionId", session}, {"metadata", {{"tag", "kept"}}}})["ok"],
            (Json{{"success", true}}));
  EXPECT_EQ(invoke("chat:delete-session", fork_id)["ok"], (Json{{"success", true}}));
  EXPECT_EQ(invoke("wander:delete-history", "nothing-here")["ok"], (Json{{"success", true}}));

  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
