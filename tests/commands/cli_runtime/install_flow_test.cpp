#include "commands/cli_runtime/install_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "channel_test_world.h"

namespace vantor::commands::cli_runtime::channel_tests {
namespace {
TEST(CliInstallChannel, ARefusedPlanIsAnnouncedAsStartedOnly) {
  CliChannelTestWorld world;
  // A blank environment id counts as none: the app-global environment is made.
  const std::string error = world.error_of(
      "cli-runtime:install", Json{{"environmentId", "  "}, {"installMethod", "manual"}, {"spec", "jq"}});
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(world.cli_event_types(), std::vector<std::string>{"runtime:cli-install-started"});
  const auto environments =
      *persistence::with_store(*world.state, [](const store::AppStore& store) { return store.cli_environments; });
  ASSERT_EQ(environments.size(), 1u);
  EXPECT_EQ(environments[0].scope, types::CliEnvironmentScope::app_global);
}

bool install_test_bwrap_runs() { return std::system("bwrap --ro-bind / / true >/dev/null 2>&1") == 0; }

// A tarball made by `npm pack` from a tiny local package with one command.
fs::path install_test_pack_tool(const fs::path& base) {
  const fs::path package = base / "hello-package";
  fs::create_directories(package / "bin");
  std::ofstream(package / "package.json")
      << R"({"name": "vantor-hello-tool", "version": "1.0.0", "bin": {"vantor-hello-tool": "bin/cli.js"}})";
  std::ofstream(package / "bin" / "cli.js")
      << "#!/usr/bin/env node\n"
         "const arg = process.argv[2];\n"
         "if (arg === '--version') { console.log('1.0.0'); }\n"
         "else { console.log('Usage: vantor-hello-tool <command>\\n\\nCommands:\\n  greet   Say hello'); }\n";
  const fs::path out = base / "packed";
  fs::create_directories(out);
  const std::string command = "cd '" + package.string() + "' && npm_config_offline=true npm pack --pack-destination '" +
                              out.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return out / "vantor-hello-tool-1.0.0.tgz";
}


// End to end through the channel and every module under it (policy, confinement,
// installers, detection, help manifests, events, environments, escalation answers): the
// install waits for approval, the person approves it once, and the same install then
// lands the tool in the environment.
TEST(CliInstallChannel, NpmTarballInstallsAfterApproval) {
  if (std::system("npm --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "npm is not installed";
  if (!install_test_bwrap_runs()) GTEST_SKIP() << "bwrap cannot run here (no user namespaces)";
  CliChannelTestWorld world;
  // A confined command sees only its own ground (here the environment it installs
  // into) and the system folders; the host's temporary folder, where this test's home
  // lies, is not among them, so the package is packed inside the environment.
  const fs::path tarball =
      install_test_pack_tool(world.home.root() / "Vantor" / "cli-runtime" / "environments" / "app-global");
  ASSERT_TRUE(fs::exists(tarball)) << "npm pack failed";
  const Json payload{{"installMethod", "npm"},
                     {"spec", " " + tarball.string() + " "},
                     {"toolName", "vantor-hello-tool"},
                     {"env", {{"npm_config_offline", "true"}}}};

  const Json waiting = world.answer("cli-runtime:install", payload);
  EXPECT_EQ(waiting["status"], "waiting-approval") << waiting.dump();
  EXPECT_EQ(waiting["success"], true);
  EXPECT_EQ(waiting["installed"], false);
  EXPECT_EQ(waiting["toolId"], "vantor-hello-tool");
  EXPECT_EQ(waiting["spec"], tarball.string());
  EXPECT_EQ(waiting["summary"], "安装 vantor-hello-tool 需要额外授权，授权后请重新执行");
  EXPECT_EQ(waiting["tool"]["installMethod"], "npm");
  const auto escalations =
      *persistence::with_store(*world.state, [](const store::AppStore& store) { return store.cli_escalations; });
  ASSERT_EQ(escalations.size(), 1u);
  EXPECT_EQ(escalations[0].execution_id, waiting["execution"]["id"]);

  // The agent may not approve its own install; the person at the front end may.
  const Json approval{{"escalationId", escalations[0].id}, {"scope", "once"}};
  EXPECT_TRUE(world.call("cli-runtime:approve-escalation", approval, CliChannelCaller::agent).is_error());
  world.answer("cli-runtime:approve-escalation", approval);

  const Json done = world.answer("cli-runtime:install", payload);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["success"], true);
  EXPECT_EQ(done["installed"], true);
  EXPECT_EQ(done["summary"], "安装完成：vantor-hello-tool");
  EXPECT_EQ(done["tool"]["health"], "ready");
  EXPECT_EQ(done["tool"]["environmentId"], done["environmentId"]);
  EXPECT_EQ(done["tool"]["source"], "app-managed");

  const auto environments =
      *persistence::with_store(*world.state, [](const store::AppStore& store) { return store.cli_environments; });
  ASSERT_EQ(environments.size(), 1u);
  EXPECT_TRUE(fs::exists(fs::path(environments[0].root_path) / "node_modules" / ".bin" / "vantor-hello-tool"));
  EXPECT_EQ(environments[0].installed_tool_ids, std::vector<std::string>{"vantor-hello-tool"});
  const auto manifests =
      *persistence::with_store(*world.state, [](const store::AppStore& store) { return store.cli_manifests; });
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0].tool_id, done["tool"]["id"]);
  EXPECT_EQ(done["tool"]["manifestId"], manifests[0].id);

  std::size_t started = 0;
  std::size_t finished = 0;
  for (const auto& type : world.cli_event_types()) {
    started += type == "runtime:cli-install-started";
    finished += type == "runtime:cli-install-finished";
  }
  EXPECT_EQ(started, 2u);
  EXPECT_EQ(finished, 2u);
}

}  // namespace
}  // namespace vantor::commands::cli_runtime::channel_tests
