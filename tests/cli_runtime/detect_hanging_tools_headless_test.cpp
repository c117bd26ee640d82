// Detecting tools that never answer their version question does not hold the caller up:
// three tools that hang are probed side by side under one overall limit, the answer
// comes within a few seconds rather than after each tool's probes in turn, and each
// tool says that its version probe got no answer. Driven through the headless program
// with real (sleeping) programs and bubblewrap.
#include <chrono>
#include <filesystem>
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

TEST(DetectHangingToolsHeadless, HangingToolsAreProbedTogetherUnderOneLimitAndReportedAsSilent) {
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  // A folder every detection searches, also put first on PATH.
  const fs::path bin = home.home() / ".local" / "bin";
  fs::create_directories(bin);
  const std::vector<std::string> names{"hang-one", "hang-two", "hang-three"};
  for (const std::string& name : names) vantor::testing::write_script(bin / name, "exec sleep 300");
  vantor::testing::ScopedEnvironment environment;
  environment.prepend_path(bin);
  testing::HeadlessChild child(home);

  const auto started = std::chrono::steady_clock::now();
  const Json answer = child.request(1, "ipc_invoke",
                                    Json{{"channel", "cli-runtime:detect"}, {"payload", {{"commands", names}}}}, 75s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer.contains("ok")) << answer;
  // The old serial probes took 30 s per tool; the overall limit is a few seconds, and
  // the margin is for a loaded machine.
  EXPECT_LT(took, 25s) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
  const Json& tools = answer["ok"]["tools"];
  ASSERT_EQ(tools.size(), names.size()) << answer;
  for (const Json& tool : tools) {
    SCOPED_TRACE(tool.value("name", std::string()));
    EXPECT_EQ(tool.value("health", std::string()), "ready") << tool;
    EXPECT_TRUE(tool.value("version", Json()).is_null()) << tool;
    EXPECT_EQ(tool["metadata"].value("versionProbeTimedOut", false), true) << tool;
  }
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::cli_runtime
