// The agent runtime's session and task channels read their requests once, through the
// real program: the shapes the page, the app CLI and the runtime tool send are still
// served, a field a channel does not take, or one of the wrong kind, is refused naming
// it, and a refused call writes nothing.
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

// The program's log and the search index are written in the background from start-up
// on, whatever the channels do.
const testing::FolderSnapshotOptions kChannelFiles{
    .skip = [](std::string_view path) { return path.starts_with(".config/Vantor/logs") || path.starts_with("ws/.vantor"); }};

// The served calls come first because the refusals need what they leave behind: a real task id,
// and two tasks whose list must stay the same.
TEST(RuntimeRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutAWrite) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child starts. The workspace lies inside the temporary home, which lets the later folder
  // comparison see writes there too.
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  // Raises the shared counter before each call, so no two of these requests carry the same id.
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  // The app CLI's and the runtime tool's shapes; the page's bare session id.
  const Json created = invoke("tasks:create", {{"userInput", "  整理素材  "},
                                               {"runtimeMode", "default"},
                                               {"sessionId", "s-1"},
                                               {"metadata", {{"source", "cli"}}}});
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string task_id = created["ok"]["id"];
  // The goal is the user's input with its outer spaces cut off.
  EXPECT_EQ(created["ok"]["goal"], "整理素材") << created;
  // A null payload is taken as a request without fields, so the goal falls back to a default text.
  // This is the second of the two tasks counted below.
  const Json bare = invoke("tasks:create", nullptr);
  ASSERT_TRUE(bare.contains("ok")) << bare;
  EXPECT_EQ(bare["ok"]["goal"], "开发者手动创建任务") << bare;
  EXPECT_EQ(invoke("tasks:get", {{"taskId", task_id}})["ok"]["id"], task_id);
  // An unknown task id gives an ok answer holding null, not an error.
  EXPECT_EQ(invoke("tasks:get", {{"taskId", "nobody"}})["ok"], Json(nullptr));
  const Json traces = invoke("tasks:trace", {{"taskId", task_id}, {"includeChildren", true}, {"limit", 1}});
  ASSERT_TRUE(traces.contains("ok")) << traces;
  EXPECT_EQ(traces["ok"].size(), 1u) << traces;
  EXPECT_EQ(invoke("tasks:cancel", {{"taskId", task_id}})["ok"], Json({{"success", true}, {"taskId", task_id}}));
  // This failure travels inside "ok", while a refused request has its text in a top-level "error".
  EXPECT_EQ(invoke("runtime:fork-session", {{"sessionId", "nobody"}})["ok"],
            Json({{"error", "会话不存在"}, {"success", false}}));
  EXPECT_EQ(invoke("runtime:resume", {{"sessionId", " s-1 "}})["ok"], Json({{"sessionId", "s-1"}, {"success", true}}));
  for (const char* channel : {"runtime:get-trace", "runtime:get-checkpoints", "runtime:get-tool-results"}) {
    const Json listed = invoke(channel, {{"sessionId", "s-1"}, {"limit", 50}});
    // An answer without "ok" falls back to null, which is not equal to an empty array, so a
    // refusal fails here as well.
    EXPECT_EQ(listed.value("ok", Json()), Json::array()) << channel << " " << listed;
  }
  EXPECT_TRUE(invoke("runtime:get-checkpoints", {{"sessionId", "s-1"}, {"runtimeId", "r-1"}, {"includeChildSessions", true}})
                  .contains("ok"));
  const Json state = invoke("chat:get-runtime-state", "s-1");
  EXPECT_EQ(state["ok"]["sessionId"], "s-1") << state;
  EXPECT_EQ(state["ok"]["isProcessing"], false) << state;

  // Taken after the served calls, so that their writes belong to the baseline and cannot be blamed
  // on the refusals.
  const auto files_before = testing::folder_snapshot(home.home(), kChannelFiles);
  const Json tasks_before = invoke("tasks:list", nullptr);
  // The cancelled task still counts, so cancelling does not take a task off the list.
  ASSERT_EQ(tasks_before["ok"].size(), 2u) << tasks_before;
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // Values are not converted: 1 is no boolean, 1.5 no integer and "5" no number. The inner braces
  // around "s-1" build a one-element array. In the last case the null metadata passes, and the
  // nested field is named by its dotted path.
  const std::vector<Case> refused = {
      {"tasks:create", {{"userInput", 5}}, "请求参数 `userInput` 应为文本"},
      {"tasks:create", {{"userInput", "x"}, {"sessionId", {"s-1"}}}, "请求参数 `sessionId` 应为文本"},
      {"tasks:create", Json::array({"x"}), "请求参数应为 JSON 对象"},
      {"tasks:cancel", {{"taskId", 5}}, "请求参数 `taskId` 应为文本"},
      {"tasks:resume", {{"taskId", true}}, "请求参数 `taskId` 应为文本"},
      {"tasks:trace", {{"taskId", task_id}, {"limit", "5"}}, "请求参数 `limit` 应为整数"},
      {"tasks:trace", {{"taskId", task_id}, {"includeChildren", "yes"}}, "请求参数 `includeChildren` 应为布尔值"},
      {"runtime:get-trace", {{"sessionId", "s-1"}, {"includeChildSessions", 1}},
       "请求参数 `includeChildSessions` 应为布尔值"},
      {"runtime:get-checkpoints", {{"sessionId", "s-1"}, {"limit", 1.5}}, "请求参数 `limit` 应为整数"},
      {"runtime:fork-session", {{"sessionId", 3}}, "请求参数 `sessionId` 应为文本"},
      {"runtime:query", {{"message", Json::array({"hi"})}}, "请求参数 `message` 应为文本"},
      {"runtime:query", {{"message", "hi"}, {"metadata", nullptr}, {"modelConfig", {{"model", 5}}}},
       "请求参数 `modelConfig.model` 应为文本"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(files_before, testing::folder_snapshot(home.home(), kChannelFiles)), std::vector<std::string>{});
  // Catches a change to the task list that left no trace in the files.
  EXPECT_EQ(invoke("tasks:list", nullptr)["ok"], tasks_before["ok"]);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
