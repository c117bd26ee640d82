// The command line channels that name an execution or a tool read their requests once,
// through the real program and a real shell: the shapes the page and the app CLI send
// are still served, a field of the wrong kind is refused (naming it, or, for the tool
// discovery, diagnosis and verification records, with their reader's "invalid type" text),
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

TEST(CliRuntimeRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutARun) {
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
      {"cli-runtime:execute", {{"argv", touch}, {"cwd", workspace.string()}, {"maxChars", "all"}},
       "请求参数 `maxChars` 应为非负整数"},
      {"cli-runtime:execute", {{"argv", touch}, {"cwd", workspace.string()}, {"maxChars", -1}},
       "请求参数 `maxChars` 应为非负整数"},
      {"cli-runtime:get-execution", {{"executionId", execution}, {"maxChars", "5"}}, "请求参数 `maxChars` 应为非负整数"},
      {"cli-runtime:get-execution", {{"executionId", 3}}, "请求参数 `executionId` 应为文本"},
      {"cli-runtime:cancel-execution", {{"executionId", true}}, "请求参数 `executionId` 应为文本"},
      {"cli-runtime:inspect", {{"command", 5}}, "请求参数 `command` 应为文本"},
      {"cli-runtime:execute", {{"argv", "touch x"}, {"cwd", workspace.string()}}, "请求参数 `argv` 应为列表"},
      {"cli-runtime:execute", {{"argv", touch}, {"cwd", workspace.string()}, {"usePty", "yes"}},
       "请求参数 `usePty` 应为布尔值"},
      {"cli-runtime:execute", {{"argv", touch}, {"env", {{"LANG", 5}}}}, "请求参数 `env.LANG` 应为文本"},
      {"cli-runtime:execute", {{"argv", touch}, {"env", "LANG=C"}}, "请求参数 `env` 应为对象"},
      {"cli-runtime:execute", Json::array({touch}), "请求参数应为 JSON 对象"},
      {"cli-runtime:install", {{"installMethod", "npm"}, {"toolName", 7}}, "请求参数 `toolName` 应为文本"},
      {"cli-runtime:detect", {{"commands", "sh"}}, "请求参数 `commands` 应为列表"},
      {"cli-runtime:discover", {{"limit", "10"}}, "invalid type: string \"10\", expected u64"},
      {"cli-runtime:diagnose", {{"command", {"sh"}}}, "invalid type: sequence, expected a string"},
      {"cli-runtime:verify", {{"executionId", execution}, {"rules", {{"type", "exit_code"}}}},
       "invalid type: map, expected a sequence"},
      {"cli-runtime:create-environment", {{"scope", "task-ephemeral"}, {"taskId", 1}}, "请求参数 `taskId` 应为文本"},
      {"cli-runtime:approve-escalation", {{"escalationId", 1}, {"scope", "once"}}, "请求参数 `escalationId` 应为文本"},
      {"cli-runtime:deny-escalation", {{"escalationId", "esc-1"}, {"reason", false}}, "请求参数 `reason` 应为文本"},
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
