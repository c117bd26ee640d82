/*
 * Checks how an install request gets its tool name, and that requests refused early send no CLI
 * event. The name test calls install_tool_name directly, while the other goes through the channel
 * of a test world.
 */
#include "commands/cli_runtime/install_channel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "channel_test_world.h"

namespace vantor::commands::cli_runtime::channel_tests {
namespace {

TEST(CliInstallToolName, ComesFromTheToolNameOrThePackage) {
  struct Case {
    std::optional<std::string> tool_name;
    std::string package, expected;
  };
  for (const Case& c : {Case{std::nullopt, "@scope/widget@1.2.3", "widget"},
                        Case{std::nullopt, "widget@latest", "widget"},
                        Case{std::nullopt, "owner/repo.git", "repo"},
                        Case{std::nullopt, "downloads/tool.tar.gz", "tool.tar"},
                        Case{std::nullopt, "tool==0.5.1", "tool==0.5"},
                        Case{std::nullopt, "widget/", "widget/"},
                        Case{std::nullopt, "@widget", "widget"},
                        Case{std::nullopt, "  ", ""},
                        Case{std::string(" w "), "@scope/widget@1.2.3", "w"},
                        Case{std::string("  "), " jq ", "jq"}}) {
    types::CliInstallRequest request;
    request.tool_name = c.tool_name;
    request.package = c.package;
    EXPECT_EQ(install_tool_name(request), c.expected) << c.package;
  }
}

TEST(CliInstallChannel, AnUnknownEnvironmentEndsBeforeAnythingIsAnnounced) {
  CliChannelTestWorld world;
  // The id is trimmed before the lookup, as the error text shows.
  EXPECT_EQ(world.error_of("cli-runtime:install", Json{{"environmentId", " cli-env-nope "}, {"spec", "jq"}}),
            "cli environment not found: cli-env-nope");
  EXPECT_NE(world.error_of("cli-runtime:install", Json{{"installMethod", "teleport"}}), "");
  EXPECT_TRUE(world.cli_event_types().empty());
}

}  // namespace
}  // namespace vantor::commands::cli_runtime::channel_tests
