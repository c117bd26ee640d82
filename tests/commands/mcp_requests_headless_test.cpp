// The MCP server, session, sign-in, roots, hook and diagnostics channels read their
// requests once, through the real program and a real reference server: the shapes the
// page and the app CLI send are still served (a server record's own keys included), a
// field a channel does not take, or one of the wrong kind, is refused naming it, and a
// refused call changes nothing on disk nor in the saved lists.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::mcp_tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(McpRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutAWrite) {
  const fs::path everything = mcp::test_support::project_root_dir() / ".cache" / "mcp-servers" / "node_modules" /
                              "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
  ASSERT_TRUE(fs::exists(everything)) << "The MCP reference server is not installed at " << everything.string()
                                      << "; run scripts/setup to install it.";
  testing::TempHome home;
  // Resolved up front because the workspace and folder paths the program returns are compared with
  // this one as plain text.
  const fs::path workspace = fs::canonical(home.home()) / "ws";
  fs::create_directories(workspace / "notes");
  const fs::path state_dir = home.config() / "Vantor";
  fs::create_directories(state_dir);
  // Written before the child is created, so the workspace setting is on disk when the program
  // starts. The temporary stream closes at the end of the statement.
  std::ofstream(state_dir / "vantor-state.json")
      << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}.dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  // Both helpers share this counter through the reference capture, so every request gets a fresh
  // id starting at 1. The raw answer is returned, which lets the refusal table read its `error`.
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  // A missing `ok` is recorded as a failure and becomes null, so the checks that follow fail on a
  // value instead of stopping here.
  auto ok = [&](const std::string& channel, const Json& payload) {
    const Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << " " << payload << " answered " << answer;
    return answer.value("ok", Json());
  };

  // The page's server form.
  const Json added = ok("mcp:add", {{"name", "everything"},
                                    {"transport", "stdio"},
                                    {"command", "node"},
                                    {"args", {everything.string(), " stdio ", ""}},
                                    {"cwd", workspace.string()},
                                    {"env", {{"GREETING", " hi "}, {"BLANK", " "}}},
                                    {"enabled", true},
                                    {"approvalMode", "never"}});
  ASSERT_EQ(added.value("success", false), true) << added;
  const Json server = added["server"];
  EXPECT_EQ(server["id"], "mcp-everything");
  // Arguments are trimmed and empty ones dropped: the three sent, with ` stdio ` and an empty
  // string, are stored as two. The extra parentheses are needed because the macro would otherwise
  // split its arguments at the comma inside the braces.
  EXPECT_EQ(server["args"], (Json{everything.string(), "stdio"}));
  // Values are trimmed here too: ` hi ` is stored as `hi`, and `BLANK`, which held only a space,
  // is left out.
  EXPECT_EQ(server["env"], (Json{{"GREETING", "hi"}}));
  // Sent as a top-level field, but kept in the record under `oauth.vantor`.
  EXPECT_EQ(server["oauth"]["vantor"]["approvalMode"], "never");
  // The page's settings save sends the listed record back whole; a key of the user's
  // own configuration rides along.
  Json listed = ok("mcp:list", nullptr)["servers"][0];
  // Braces around a single string build a one-element list, `["echo"]`; parentheses would build a
  // plain string. The comparison after the save relies on the same form.
  listed["oauth"]["vantor"]["enabledTools"] = Json{"echo"};
  listed["note"] = "kept by the user";
  EXPECT_EQ(ok("mcp:save", {{"server", listed}})["mode"], "upsert");
  EXPECT_EQ(ok("mcp:list", Json::object())["servers"][0]["oauth"]["vantor"]["enabledTools"], Json{"echo"});

  const Json probe = ok("mcp:test", {{"serverId", "mcp-everything"}});
  ASSERT_EQ(probe["success"], true) << probe;
  // The page's and the app CLI's calls (the CLI sends a null session id).
  const Json echoed = ok("mcp:call", {{"serverId", "mcp-everything"},
                                      {"method", "tools/call"},
                                      {"params", {{"name", "echo"}, {"arguments", {{"message", "typed"}}}}},
                                      {"sessionId", nullptr}});
  ASSERT_EQ(echoed["success"], true) << echoed;
  // The record is const, so each key on this path must exist; the assertion on `success` comes
  // first for that reason.
  EXPECT_NE(echoed["response"]["result"]["content"][0]["text"].get<std::string>().find("typed"), std::string::npos);
  EXPECT_EQ(ok("mcp:list-tools", {{"serverId", "mcp-everything"}, {"sessionId", nullptr}})["success"], true);
  EXPECT_EQ(ok("mcp:list-resources", {{"serverId", "everything"}})["success"], true);
  EXPECT_EQ(ok("mcp:get", {{"serverId", "mcp-everything"}})["server"]["name"], "everything");
  // The probe, the tool call and the two listings leave one session between them, not one each.
  EXPECT_EQ(ok("mcp:sessions", Json::object())["sessions"].size(), 1u);
  // A null payload is accepted here, just as an empty object is for other channels that need no
  // fields.
  EXPECT_EQ(ok("mcp:disconnect-all", nullptr)["disconnected"], 1);
  EXPECT_EQ(ok("mcp:oauth-status", {{"serverId", "mcp-everything"}})["success"], true);
  EXPECT_EQ(ok("mcp:roots", {{"serverId", "mcp-everything"}})["workspace"], workspace.string());
  // The relative `notes` comes back as the absolute folder `ws/notes`, resolved against the
  // workspace and returned as a one-element list.
  EXPECT_EQ(ok("mcp:set-roots", {{"serverId", "mcp-everything"}, {"folders", {"notes"}}})["folders"],
            Json{(workspace / "notes").string()});
  // Disabled and then enabled again, so the record compared later is that of an enabled server.
  EXPECT_EQ(ok("mcp:disable", {{"serverId", "mcp-everything"}})["enabled"], false);
  EXPECT_EQ(ok("mcp:enable", {{"serverId", "mcp-everything"}})["enabled"], true);
  EXPECT_EQ(ok("mcp:elicitation-pending", nullptr)["elicitations"], Json::array());
  // The id is kept until the end, where removing this hook shows that it outlived the refused
  // calls.
  const std::string hook = ok("tools:hooks:register", {{"event", "tool"}, {"type", "log"}})["hookId"];
  // A local diagnostics run echoes the request back as it came, whatever it carries.
  const Json local_run = ok("tools:diagnostics:run-direct", {{"toolName", "shell"}, {"input", {{"x", 1}}}});
  EXPECT_EQ(local_run["request"], (Json{{"toolName", "shell"}, {"input", {{"x", 1}}}}));
  // Ends the valid calls with no session expected to be open, so one found after the refused calls
  // would have come from them.
  EXPECT_EQ(ok("mcp:disconnect", {{"serverId", "mcp-everything"}})["success"], true);

  // The baseline has to follow the last valid write and precede the first refused call; a write
  // placed in between would be reported as a change caused by a refusal.
  const auto files_before = testing::folder_snapshot(state_dir);
  const Json servers_before = ok("mcp:list", nullptr)["servers"];
  const Json hooks_before = ok("tools:hooks:list", nullptr);
  // A failed listing gives null, whose size is 0. Requiring one entry in each list keeps the later
  // comparisons from passing on two empty values.
  ASSERT_EQ(servers_before.size(), 1u);
  ASSERT_EQ(hooks_before.size(), 1u);
  // One request that must be refused, with the full error text expected for it.
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::string target = "mcp-everything";
  // The expected text names the exact spot: a list element by its index, as `args[1]` for the 3 in
  // `["a", 3]`, and a map entry by its key, as `env.N`. Text is not converted, so `"5"` is no
  // number and `"true"` no boolean. Several rows aim at the saved server, where a partly applied
  // request would show in the comparisons below.
  const std::vector<Case> refused = {
      {"mcp:add", {{"name", "other"}, {"command", "node"}, {"enabled", "true"}}, "请求参数 `enabled` 应为布尔值"},
      {"mcp:add", {{"name", "other"}, {"command", "node"}, {"args", {"a", 3}}}, "请求参数 `args[1]` 应为文本"},
      {"mcp:add", {{"name", "other"}, {"command", "node"}, {"env", {{"N", 1}}}}, "请求参数 `env.N` 应为文本"},
      {"mcp:add", {{"name", "other"}, {"command", "node"}, {"toolTimeoutMs", "5"}}, "请求参数 `toolTimeoutMs` 应为非负整数"},
      {"mcp:add", {{"name", "everything"}, {"command", "node"}, {"oauth", "x"}}, "请求参数 `oauth` 应为对象"},
      {"mcp:save", {{"servers", "none"}}, "请求参数 `servers` 应为列表"},
      {"mcp:save", {{"server", "everything"}}, "请求参数 `server` 应为对象"},
      {"mcp:remove", {{"serverId", 5}}, "请求参数 `serverId` 应为文本"},
      {"mcp:call", {{"serverId", target}, {"method", "tools/call"}, {"params", "echo"}}, "请求参数 `params` 应为对象"},
      {"mcp:call", {{"serverId", target}, {"method", 7}}, "请求参数 `method` 应为文本"},
      {"mcp:set-roots", {{"serverId", target}, {"folders", "notes"}}, "请求参数 `folders` 应为列表"},
      {"mcp:set-roots", {{"serverId", target}, {"folders", {1}}}, "请求参数 `folders[0]` 应为文本"},
      // A server id of another kind names no server.
      {"mcp:sign-out", {{"serverId", 1}}, "name the MCP server by serverId"},
      {"tools:hooks:register", {{"event", "tool"}, {"enabled", "no"}}, "请求参数 `enabled` 应为布尔值"},
      {"tools:hooks:remove", {{"hookId", 3}}, "请求参数 `hookId` 应为文本"},
      {"tools:diagnostics:run-ai", {{"toolName", 5}}, "请求参数 `toolName` 应为文本"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    // If a request is served after all, `error` is missing and null is compared with the text,
    // which fails and prints the answer. The loop goes on, so one run reports every wrong row.
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(files_before, testing::folder_snapshot(state_dir)), std::vector<std::string>{});
  // Asks the running program as well as the disk, so a change held only in memory is noticed too.
  EXPECT_EQ(ok("mcp:list", nullptr)["servers"], servers_before);
  EXPECT_EQ(ok("tools:hooks:list", nullptr), hooks_before);
  EXPECT_EQ(ok("mcp:sessions", nullptr)["sessions"], Json::array());
  // This channel answers a numeric id as not connected, while `mcp:remove` refuses one as the
  // wrong kind.
  EXPECT_EQ(ok("mcp:oauth-status", {{"serverId", 1}})["connected"], false);

  // Cleanup waits until the comparisons are done because it changes the same lists. Both removals
  // must find their target, which also shows that the refused removals took nothing away.
  EXPECT_EQ(ok("tools:hooks:remove", {{"hookId", hook}})["success"], true);
  EXPECT_EQ(ok("mcp:remove", {{"serverId", target}})["removed"], true);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::mcp_tools
