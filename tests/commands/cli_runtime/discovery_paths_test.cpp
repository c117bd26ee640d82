/*
 * Checks how tool lookup joins executables found in environment folders with records already in
 * the store. Each test builds its own world, creates folders, puts environments built from those
 * folder paths, and sometimes adds stored tools before it asks. One test looks up a single tool by
 * name; the others list tools by a name filter and a limit.
 */
#include "commands/cli_runtime/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "channel_test_world.h"
#include "cli_runtime/path_env.h"

namespace vantor::commands::cli_runtime::channel_tests {
namespace {

using types::CliEnvironmentScope;
using types::CliInstallMethod;
using types::CliToolHealth;
using types::CliToolRecord;
using types::CliToolSource;

TEST(CliToolDetection, AToolMissingEverywhereIsTheHostsAnswer) {
  CliChannelTestWorld world;
  // The environment holds a different tool, so the lookup has a folder to search but no match in
  // it.
  const auto empty_bin = world.tool_folder("other", "vprobe-other", "other");
  world.put_environments(
      {CliChannelTestWorld::environment("cli-env-app", CliEnvironmentScope::app_global, {empty_bin}, 1)});
  CliToolRecord stored = named_tool_record("vprobe-absent-tool");
  // No environment with this id is put. The stored id, source and install method must still come
  // back, with only the health showing that the tool was not found.
  stored.environment_id = "cli-env-gone";
  stored.source = CliToolSource::app_managed;
  stored.install_method = CliInstallMethod::npm;
  world.put_tools({stored});

  auto found = detect_tool_across_environments(*world.state, "vprobe-absent-tool",
                                               vantor::cli_runtime::path_env::load_host_shell_snapshot());
  ASSERT_TRUE(found) << found.error();
  EXPECT_NE(found->health, CliToolHealth::ready);
  EXPECT_EQ(found->environment_id, "cli-env-gone");
  EXPECT_EQ(found->source, CliToolSource::app_managed);
  EXPECT_EQ(found->install_method, CliInstallMethod::npm);
}

TEST(CliToolDiscovery, OneRecordPerExecutableFileFirstEnvironmentWins) {
  CliChannelTestWorld world;
  const auto shared_bin = world.tool_folder("shared", "vprobe-shared", "shared");
  // The same name in another folder is another file, so it gets a record of its own.
  const auto own_bin = world.tool_folder("own", "vprobe-shared", "own");
  using World = CliChannelTestWorld;
  // The folders list three hits but two files: shared_bin is claimed by cli-env-first, so
  // cli-env-second adds just own_bin, even though it lists shared_bin too.
  world.put_environments({World::environment("cli-env-first", CliEnvironmentScope::app_global, {shared_bin}, 1),
                          World::environment("cli-env-second", CliEnvironmentScope::workspace_local,
                                             {own_bin, shared_bin}, 2)});

  auto tools = discover_detected_tools(*world.state, std::string("vprobe-shared"), 50);
  ASSERT_TRUE(tools) << tools.error();
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[0].environment_id, "cli-env-first");
  EXPECT_EQ((*tools)[0].resolved_path, (shared_bin / "vprobe-shared").string());
  EXPECT_EQ((*tools)[0].source, CliToolSource::app_managed);
  EXPECT_EQ((*tools)[1].environment_id, "cli-env-second");
  EXPECT_EQ((*tools)[1].resolved_path, (own_bin / "vprobe-shared").string());
  EXPECT_EQ((*tools)[1].source, CliToolSource::workspace_managed);
}

TEST(CliToolDiscovery, StoredRecordsMergeUnlessTheEnvironmentsFillTheLimit) {
  CliChannelTestWorld world;
  const auto bin = world.tool_folder("limit", "vprobe-limit-a", "a");
  world.tool_folder("limit", "vprobe-limit-b", "b");
  world.put_environments({CliChannelTestWorld::environment("cli-env-app", CliEnvironmentScope::app_global, {bin}, 1)});
  // Two files match and the limit is 1. Storing each name in turn means that, whichever file the
  // scan returns, one pass has a stored record for it that could have leaked in.
  for (const char* name : {"vprobe-limit-a", "vprobe-limit-b"}) {
    CliToolRecord stored = named_tool_record(name);
    stored.install_method = CliInstallMethod::cargo;
    world.put_tools({stored});
    // Filled by the environment: answered as found, without the stored install method.
    auto limited = discover_detected_tools(*world.state, std::string("vprobe-limit"), 1);
    ASSERT_TRUE(limited) << limited.error();
    ASSERT_EQ(limited->size(), 1u);
    EXPECT_FALSE((*limited)[0].install_method);
  }

  // The filter ignores case, and a limit of 10 leaves room after the two found files, so stored
  // records are merged.
  auto tools = discover_detected_tools(*world.state, std::string("VPROBE-LIMIT"), 10);
  ASSERT_TRUE(tools) << tools.error();
  ASSERT_EQ(tools->size(), 2u);
  for (const auto& tool : *tools) {
    // Both sides must agree: true for b, false for a. The store therefore holds just the record
    // put in the last pass of the loop.
    EXPECT_EQ(tool.install_method == CliInstallMethod::cargo, tool.executable == "vprobe-limit-b") << tool.executable;
    EXPECT_EQ(tool.environment_id, "cli-env-app");
  }
}

}  // namespace
}  // namespace vantor::commands::cli_runtime::channel_tests
