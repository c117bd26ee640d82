// A command run reads the user's login-shell environment once: the environment's
// refresh and the command's own variables share that one snapshot. The login shell
// used to run twice per command, which was most of a short command's cost.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
#include "platform/desktop_test_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int lines_of(const fs::path& file) {
  std::ifstream in(file);
  int count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

TEST(HostShellOnceHeadless, ACommandRunTakesOneLoginShellSnapshotAndGetsItsVariables) {
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  testing::TempHome home;
  const fs::path calls = home.root() / "login-shell-calls";
  const fs::path shell = home.root() / "counting-shell";
  // A login shell that notes each start and sets a locale variable, as a user's profile
  // does (of the profile's variables, the kind a command gets).
  vantor::testing::write_script(shell, "echo started >> '" + calls.string() +
                                           "'\nexport LC_PAPER=from-profile\nexec /bin/sh \"$@\"");
  vantor::testing::ScopedEnvironment environment;
  environment.set("SHELL", shell.string());
  testing::HeadlessChild child(home);

  for (int run = 1; run <= 3; ++run) {
    const Json answer = child.request(
        run, "ipc_invoke",
        Json{{"channel", "cli-runtime:execute"},
             {"payload", {{"argv", {"/bin/sh", "-c", "test \"$LC_PAPER\" = from-profile"}}}}},
        60s);
    ASSERT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(answer["ok"].value("status", ""), "completed") << answer;
    EXPECT_EQ(lines_of(calls), run) << "login shell starts after " << run << " command(s)";
  }
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::cli_runtime
