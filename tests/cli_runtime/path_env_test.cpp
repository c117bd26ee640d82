#include "cli_runtime/path_env.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::cli_runtime::path_env {
namespace {

TEST(CliEffectiveEnvironment, ExtraVariablesReplaceTheShellsAndPathIsDeduplicated) {
  CliHostShellSnapshot snapshot;
  snapshot.variables = {{"PATH", "/usr/bin:/bin:/usr/bin"}, {"HOME", "/home/u"}};
  snapshot.path = "/usr/bin:/bin:/usr/bin";
  snapshot.shell_path = "/bin/bash";
  snapshot.loaded = true;
  const auto plain = build_effective_environment(snapshot, nullptr, std::nullopt);
  EXPECT_EQ(plain.path_entries, (std::vector<std::string>{"/usr/bin", "/bin"}));
  EXPECT_EQ(plain.host_path_entries_count, 2u);
  const auto replaced = build_effective_environment(
      snapshot, nullptr, std::map<std::string, std::string>{{"PATH", "/opt/x"}, {"TOKEN", "t"}});
  EXPECT_EQ(replaced.variables.at("PATH"), "/opt/x");
  EXPECT_EQ(replaced.variables.at("TOKEN"), "t");
  EXPECT_EQ(replaced.variables.at("HOME"), "/home/u");
  const Json summary = replaced.metadata_value();
  EXPECT_EQ(summary["effectivePathPreview"], Json::array({"/opt/x"}));
  EXPECT_TRUE(summary["environmentId"].is_null());
  EXPECT_EQ(summary["hostShell"], "/bin/bash");
}

TEST(CliHostShellSnapshot, AFailingShellFallsBackToThisProcess) {
  const char* saved = std::getenv("SHELL");
  const std::string previous = saved ? saved : "";
  ::setenv("SHELL", "/no/such/shell", 1);
  const auto snapshot = load_host_shell_snapshot();
  if (saved) ::setenv("SHELL", previous.c_str(), 1); else ::unsetenv("SHELL");
  EXPECT_TRUE(snapshot.fallback_used);
  EXPECT_FALSE(snapshot.loaded);
  EXPECT_TRUE(snapshot.error.has_value());
  EXPECT_FALSE(snapshot.variables.empty());
}

}  // namespace
}  // namespace vantor::cli_runtime::path_env
