// The command line channels that name an execution or a tool read their requests once,
// through the real program and a real shell: the shapes the page and the app CLI send
// are still served, a field of the wrong kind in a request record is refused with the
// record reader's "invalid type" text, a key read one by one takes such a value as none,
// and a refused call runs nothing and saves nothing.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::cli_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CliRuntimeRequestsHeadless, CallersShapesAreServedAndWrongTypedFieldsRefusedWithoutARun) {
  testing::TempHome home;
  const fs::path workspace = fs::canonical(home.home()) / "ws";
  fs::create_directories(workspace);
  const fs::path state_dir = home.config() / "Vantor";
  fs::create_directories(state_dir);
  std::ofstream(state_dir / "vantor-state.json")
      << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}.dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  auto ok = [&](const std::string& channel, const Json& payload) {
    const Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << " " << payload << " answered " << answer;
    return answer.value("ok", Json());
  };

  const Json ran = ok("cli-runtime:execute",
                      {{"argv", {"sh", "-c", "printf 'hello there'"}}, {"cwd", workspace.string()}, {"maxChars", 5}});
  ASSERT_EQ(ran["status"], "completed") << ran;
  EXPECT_EQ(ran["stdoutTail"], "there");
  const std::string execution = ran["id"];
  // The page polls by "executionId"; the app CLI adds "maxChars", null when not asked.
  EXPECT_EQ(ok("cli-runtime:get-execution", {{"executionId", execution}})["stdoutTail"], "hello there");
  EXPECT_EQ(ok("cli-runtime:get-execution", {{"executionId", execution}, {"maxChars", nullptr}})["execution"]["id"],
            execution);
  EXPECT_EQ(ok("cli-runtime:poll-execution", {{"id", execution}, {"maxChars", 2}})["stdoutTail"], "re");
  EXPECT_EQ(ok("cli-runtime:inspect", {{"command", "sh"}, {"executable", "sh"}, {"toolId", nullptr}})["name"], "sh");
  EXPECT_EQ(ok("cli-runtime:inspect", Json::object()), nullptr);
  // Keys read one by one take a value of another kind as none: no tool named, the default
  // tail, and a detect request that does not read asks for every tool.
  EXPECT_EQ(ok("cli-runtime:inspect", {{"command", 5}}), nullptr);
  EXPECT_EQ(ok("cli-runtime:get-execution", {{"executionId", execution}, {"maxChars", "5"}})["stdoutTail"], "hello there");
  EXPECT_EQ(ok("cli-runtime:execute", {{"argv", {"sh", "-c", "printf again"}}, {"cwd", workspace.string()},
                                       {"maxChars", -1}})["stdoutTail"],
            "again");
  EXPECT_EQ(ok("cli-runtime:detect", {{"commands", "sh"}})["success"], true);
  // The app CLI's shapes: every key it knows, null where the model gave none.
  const Json unset;
  EXPECT_EQ(ok("cli-runtime:execute", {{"argv", {"sh", "-c", "printf ok"}}, {"cwd", workspace.string()},
                                       {"env", Json::object()}, {"environmentId", unset}, {"executionMode", unset},
                                       {"runtimeId", unset}, {"sessionId", unset}, {"taskId", unset},
                                       {"toolId", unset}, {"usePty", false}, {"verificationRules", Json::array()}})
                ["stdoutTail"],
            "ok");
  EXPECT_EQ(ok("cli-runtime:detect", {{"commands", {"sh"}}, {"sessionId", unset}, {"taskId", unset}})["tools"][0]["name"],
            "sh");
  EXPECT_EQ(ok("cli-runtime:discover", {{"limit", unset}, {"query", "sh"}, {"sessionId", unset}, {"taskId", unset}})
                ["query"],
            "sh");
  EXPECT_EQ(ok("cli-runtime:diagnose",
               {{"command", "sh"}, {"cwd", unset}, {"environmentId", unset}, {"executionMode", unset}})["command"],
            "sh");
  EXPECT_EQ(ok("cli-runtime:verify", {{"executionId", execution}, {"rules", {{{"type", "exit_code"}, {"expected", 0}}}}})
                ["status"],
            "passed");
  EXPECT_EQ(ok("cli-runtime:create-environment", {{"scope", "task-ephemeral"}, {"taskId", "t0"}, {"workspaceRoot", unset}})
                ["scope"],
            "task-ephemeral");

  const auto skip_logs = testing::FolderSnapshotOptions{.skip = [](std::string_view path) {
    return path.starts_with("logs");
  }};
  const auto files_before = testing::folder_snapshot(state_dir, skip_logs);
  const fs::path marker = workspace / "ran";
  const Json touch = {"sh", "-c", "touch '" + marker.string() + "'"};
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"cli-runtime:get-execution", {{"executionId", 3}}, "executionId is required"},
      {"cli-runtime:cancel-execution", {{"executionId", true}}, "executionId is required"},
      {"cli-runtime:execute", {{"argv", "touch x"}, {"cwd", workspace.string()}},
       "invalid type: string \"touch x\", expected a sequence"},
      {"cli-runtime:execute", {{"argv", touch}, {"cwd", workspace.string()}, {"usePty", "yes"}},
       "invalid type: string \"yes\", expected a boolean"},
      {"cli-runtime:execute", {{"argv", touch}, {"env", {{"LANG", 5}}}}, "invalid type: integer `5`, expected a string"},
      {"cli-runtime:execute", {{"argv", touch}, {"env", "LANG=C"}}, "invalid type: string \"LANG=C\", expected a map"},
      {"cli-runtime:execute", Json::array({touch}), "invalid type: sequence, expected a string"},
      {"cli-runtime:install", {{"installMethod", "npm"}, {"toolName", 7}}, "invalid type: integer `7`, expected a string"},
      {"cli-runtime:discover", {{"limit", "10"}}, "invalid type: string \"10\", expected u64"},
      {"cli-runtime:diagnose", {{"command", {"sh"}}}, "invalid type: sequence, expected a string"},
      {"cli-runtime:verify", {{"executionId", execution}, {"rules", {{"type", "exit_code"}}}},
       "invalid type: map, expected a sequence"},
      {"cli-runtime:create-environment", {{"scope", "task-ephemeral"}, {"taskId", 1}},
       "invalid type: integer `1`, expected a string"},
      {"cli-runtime:approve-escalation", {{"escalationId", 1}, {"scope", "once"}},
       "invalid type: integer `1`, expected a string"},
      {"cli-runtime:deny-escalation", {{"escalationId", "esc-1"}, {"reason", false}},
       "invalid type: boolean `false`, expected a string"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(testing::changed_paths(files_before, testing::folder_snapshot(state_dir, skip_logs)),
            std::vector<std::string>{});
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::cli_runtime
