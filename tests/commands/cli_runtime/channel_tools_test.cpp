/*
 * Runs the tool and environment channels against small scripts placed in managed environments and
 * against the machine's own commands. A typical test writes a script, stores the app-global
 * environment that names its folder, asks a channel, and compares the answer with the stored
 * tools. Together the tests separate the channels that only look from those that store, and
 * requests that are refused from those answered with null or an empty list. The last test goes
 * through the dispatcher, because there the caller decides.
 */
#include "commands/cli_runtime/channel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "channel_test_world.h"
#include "commands/channel_call.h"
#include "commands/dispatcher.h"

namespace vantor::commands::cli_runtime::channel_tests {
namespace {
TEST(CliRuntimeChannel, DetectSkipsBlankNamesAndKeepsOneRecordPerTool) {
  CliChannelTestWorld world;
  // A list holding only a blank name asks for nothing and gets nothing; it does not fall back to
  // listing everything, as a missing list does.
  EXPECT_EQ(world.answer("cli-runtime:detect", Json{{"commands", {" "}}}),
            (Json{{"success", true}, {"tools", Json::array()}}));

  const auto bin = world.tool_folder("detect", "vprobe-detect", "vprobe-detect 2.1");
  // The folder becomes searchable only through this record. Its id is the one the answer must
  // name, which shows that the tool was found here and not on the host PATH.
  world.put_environments({CliChannelTestWorld::environment("cli-env-app-global",
                                                           types::CliEnvironmentScope::app_global, {bin}, 1)});
  const Json answer = world.answer("cli-runtime:detect", Json{{"commands", {"vprobe-detect", " ", "vprobe-detect"}}});
  // Of the three names, the blank one is dropped and the repeated one is merged, leaving one tool.
  ASSERT_EQ(answer["tools"].size(), 1u) << answer.dump();
  const Json& tool = answer["tools"][0];
  EXPECT_EQ(tool["executable"], "vprobe-detect");
  EXPECT_EQ(tool["environmentId"], "cli-env-app-global");
  EXPECT_EQ(tool["health"], "ready");
  EXPECT_EQ(tool["source"], "app-managed");
  // Detection stores nothing.
  EXPECT_TRUE(world.stored_tools().empty());

  // No payload lists what the PATHs offer, and so does one that is no detect request.
  for (const Json& payload : {Json(), Json(7), Json{{"commands", "git"}}}) {
    const Json listed = world.answer("cli-runtime:detect", payload);
    EXPECT_EQ(listed["success"], true) << payload;
    EXPECT_TRUE(listed["tools"].is_array()) << payload;
  }
}

TEST(CliRuntimeChannel, DiscoverHoldsTheLimitAndBlankQuery) {
  CliChannelTestWorld world;
  struct Case {
    Json payload;
    std::uint64_t limit;
  };
  // The limit is held between 1 and 500: 0 becomes 1, 1000 becomes 500, 3 stays, and a missing
  // limit means 100. The answer reports the value used, not the one sent.
  for (const Case& c : {Case{Json{{"limit", 0}}, 1}, Case{Json{{"limit", 1000}}, 500},
                        Case{Json::object(), 100}, Case{Json{{"query", "  "}, {"limit", 3}}, 3}}) {
    const Json answer = world.answer("cli-runtime:discover", c.payload);
    EXPECT_EQ(answer["limit"], c.limit) << c.payload.dump();
    // A blank query counts as no query and is reported as null, not as empty text.
    EXPECT_EQ(answer["query"], nullptr) << c.payload.dump();
    EXPECT_LE(answer["tools"].size(), c.limit);
  }
  // The host PATH offers more than one command: a limit of one is reached.
  const Json one = world.answer("cli-runtime:discover", Json{{"limit", 1}});
  EXPECT_EQ(one["tools"].size(), 1u);
  EXPECT_EQ(one["truncated"], true);

  const auto bin = world.tool_folder("discover", "vprobe-discover", "x");
  world.put_environments({CliChannelTestWorld::environment("cli-env-app-global",
                                                           types::CliEnvironmentScope::app_global, {bin}, 1)});
  // The query is trimmed but keeps its capitals in the answer, while matching ignores case and
  // accepts part of a name: "VPROBE-disc" finds "vprobe-discover".
  const Json found = world.answer("cli-runtime:discover", Json{{"query", " VPROBE-disc "}});
  EXPECT_EQ(found["query"], "VPROBE-disc");
  // A single match is far below the default limit of 100, so nothing was cut off.
  EXPECT_EQ(found["truncated"], false);
  ASSERT_EQ(found["tools"].size(), 1u);
  EXPECT_EQ(found["tools"][0]["executable"], "vprobe-discover");

  // A limit of the wrong kind is an error here, whereas detect treats a malformed request as if
  // none had been sent.
  EXPECT_NE(world.error_of("cli-runtime:discover", Json{{"limit", "many"}}), "");
}

TEST(CliRuntimeChannel, InspectStoresTheToolItNames) {
  CliChannelTestWorld world;
  // Naming no tool is not an error for inspect; it answers null and, as the check below shows,
  // stores nothing.
  EXPECT_EQ(world.answer("cli-runtime:inspect", Json::object()), Json(nullptr));
  EXPECT_EQ(world.answer("cli-runtime:inspect", Json{{"command", "   "}}), Json(nullptr));
  // A tool id that nothing knows is searched for, then answered with null.
  EXPECT_EQ(world.answer("cli-runtime:inspect", Json{{"toolId", "cli-tool-vprobe-nowhere"}}), Json(nullptr));
  EXPECT_TRUE(world.stored_tools().empty());

  const auto bin = world.tool_folder("inspect", "vprobe-inspect", "vprobe-inspect 3.0");
  world.put_environments({CliChannelTestWorld::environment("cli-env-app-global",
                                                           types::CliEnvironmentScope::app_global, {bin}, 1)});
  // A blank "command" counts as absent; "name" is the next key asked.
  const Json tool = world.answer("cli-runtime:inspect", Json{{"command", "  "}, {"name", "vprobe-inspect"}});
  ASSERT_TRUE(tool.is_object()) << tool.dump();
  EXPECT_EQ(tool["executable"], "vprobe-inspect");
  EXPECT_EQ(tool["environmentId"], "cli-env-app-global");
  const auto stored = world.stored_tools();
  // Unlike detect, inspect keeps what it finds, under the same id it answers with.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, tool["id"]);

  // The stored id now finds the tool again.
  const Json again = world.answer("cli-runtime:inspect", Json{{"toolId", tool["id"]}});
  EXPECT_EQ(again["id"], tool["id"]);
}

TEST(CliRuntimeChannel, DiagnoseShowsWhatAnExecutionWouldGet) {
  CliChannelTestWorld world;
  // A blank command is an error here, while inspect answers the same input with null.
  EXPECT_EQ(world.error_of("cli-runtime:diagnose", Json{{"command", "   "}}), "cli diagnose requires command");

  const Json missing = world.answer("cli-runtime:diagnose", Json{{"command", " vprobe-not-installed "}});
  EXPECT_EQ(missing["command"], "vprobe-not-installed");
  // A command that cannot be found still gets a full report; the failure shows in this flag and in
  // the summary, not as a channel error.
  EXPECT_EQ(missing["canResolve"], false);
  EXPECT_EQ(missing["summary"], "未在当前执行环境 PATH 中找到 vprobe-not-installed");
  // Without a working folder in the request, the root of the chosen environment is used.
  EXPECT_EQ(missing["cwd"], missing["environment"]["rootPath"]);
  EXPECT_EQ(missing["environmentResolution"]["reason"], "defaulted to app-global environment");
  // These sections are objects even when the command is missing, so a reader of the report can
  // open them without checking for null.
  for (const char* key : {"effectiveEnvironment", "hostShell", "permissions", "sandbox", "tool"}) {
    EXPECT_TRUE(missing[key].is_object()) << key;
  }

  const Json ready = world.answer("cli-runtime:diagnose",
                                  Json{{"command", "sh"}, {"cwd", " /tmp "}, {"executionMode", "unrestricted"}});
  EXPECT_EQ(ready["canResolve"], true);
  EXPECT_EQ(ready["cwd"], "/tmp");
  // The mode and the backend are taken from the answer itself, so the checks hold whether or not
  // this machine runs the command under bwrap.
  EXPECT_EQ(ready["summary"], "sh 将以 " + ready["sandbox"]["mode"].get<std::string>() + " 模式运行");
  EXPECT_EQ(ready["willUseSandbox"], ready["sandbox"]["backend"] == "bwrap");
  // The test puts no environment into the store itself, yet by this call there is one to reuse.
  EXPECT_EQ(ready["environmentResolution"]["reusedExisting"], true);
}

TEST(CliRuntimeChannel, CreateAndListEnvironments) {
  CliChannelTestWorld world;
  // A blank task id counts as missing, and a task environment cannot be made without one.
  EXPECT_EQ(world.error_of("cli-runtime:create-environment", Json{{"scope", "task-ephemeral"}, {"taskId", " "}}),
            "taskId is required for task-ephemeral environment");
  EXPECT_NE(world.error_of("cli-runtime:create-environment", Json{{"scope", "galaxy"}}), "");

  // An empty request falls back to the app-global scope.
  const Json global = world.answer("cli-runtime:create-environment", Json::object());
  EXPECT_EQ(global["scope"], "app-global");
  EXPECT_TRUE(global.contains("rootPath"));

  const Json workspace = world.answer("cli-runtime:create-environment", Json{{"scope", "workspace-local"}});
  EXPECT_EQ(workspace["scope"], "workspace-local");
  // The request names no workspace, so the root comes from the workspace folder in the settings.
  EXPECT_EQ(workspace["workspaceRoot"], (world.home.root() / "ws").string());

  const Json listed = world.answer("cli-runtime:list-environments", Json(nullptr));
  // Exactly two entries also means that the two refused requests above left nothing behind.
  ASSERT_EQ(listed.size(), 2u);
  // The ids are gathered and searched so that the test does not depend on the order of the list.
  std::vector<std::string> ids{listed[0]["id"], listed[1]["id"]};
  EXPECT_NE(std::find(ids.begin(), ids.end(), global["id"]), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), workspace["id"]), ids.end());
}


TEST(CliRuntimeChannel, TheDispatcherOffersTheAgentsApprovalAsTheAgents) {
  CliChannelTestWorld world;
  // No escalation with this id was ever created, so approving it fails for every caller; only the
  // reason tells the callers apart.
  const Json approval{{"escalationId", "cli-escalation-1"}, {"scope", "once"}};
  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    auto refused = handle_channel(*world.app, ChannelCall("cli-runtime:approve-escalation", approval, caller),
                                  *world.state);
    ASSERT_FALSE(refused);
    // The agent and the local listener are turned away because of who they are: an approval has to
    // come from the user.
    EXPECT_EQ(refused.error().message(), kNeedsTheUser);
  }
  auto from_the_user = handle_channel(
      *world.app, ChannelCall("cli-runtime:approve-escalation", approval, ChannelCaller::front_end), *world.state);
  ASSERT_FALSE(from_the_user);
  // The front end passes the caller check and fails later for another reason, so its message must
  // differ from the refusal above.
  EXPECT_NE(from_the_user.error().message(), kNeedsTheUser);
}

}  // namespace
}  // namespace vantor::commands::cli_runtime::channel_tests
