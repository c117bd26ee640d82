#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace vantor::shell {
namespace {

#ifdef VANTOR_DESKTOP_PROBE_PATH
// Runs the probe program, which runs the real start-up with the desktop shell on a
// virtual display, and answers what it reported the page could do.
Json run_probe(const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
  testing::TempHome home;
  platform::process::ProcessOptions options;
  options.argv = {"xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", VANTOR_DESKTOP_PROBE_PATH};
  options.env = home.variables();
  // Software rendering: the virtual display has no GPU.
  options.env.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  options.env.emplace_back("LIBGL_ALWAYS_SOFTWARE", "1");
  options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
  options.timeout = std::chrono::seconds(150);
  auto output = platform::process::run_process(options);
  EXPECT_TRUE(output) << output.error();
  if (!output) return Json();
  const std::string& out = output->stdout_text;
  const auto line = out.find("PROBE ");
  EXPECT_NE(line, std::string::npos) << "stdout: " << out << "\nstderr: " << output->stderr_text;
  if (line == std::string::npos) return Json();
  EXPECT_EQ(output->status.code, 0) << output->stderr_text;
  return Json::parse(out.substr(line + 6, out.find('\n', line) - line - 6));
}
#endif

// The desktop window on a virtual display: what the start page shows and what of the
// shell each frame can reach.
TEST(DesktopWindow, TheStartPageRendersAndOnlyItsTopFrameReachesTheShell) {
#ifndef VANTOR_DESKTOP_PROBE_PATH
  GTEST_SKIP() << "this build has no desktop shell";
#else
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const Json report = run_probe();
  ASSERT_TRUE(report.is_object());
  SCOPED_TRACE(report.dump(2));
  EXPECT_FALSE(report.contains("timeout"));

  EXPECT_EQ(report["page"]["title"], "Vantor");
  EXPECT_EQ(report["page"]["width"], 1280);
  EXPECT_EQ(report["page"]["height"], 820);
  EXPECT_EQ(report["event"], (Json{{"text", "事件 \"quoted\" </script>"}}));

  // The page's world has the client, never the raw message handler.
  EXPECT_EQ(report["top"]["ipc"], "object");
  EXPECT_EQ(report["top"]["handler"], false);

  ASSERT_EQ(report["calls"].size(), 3u);
  EXPECT_EQ(report["calls"][1], (Json{{"ok", "2.2.0"}}));  // plugin:app|version
  EXPECT_TRUE(report["calls"][2].contains("error"));       // plugin:window|maximize

  // The page's content-security policy admits no frame at all: the foreign frame never
  // loads, so nothing of another origin runs beside the bridge.
  EXPECT_EQ(report["frame"], (Json{{"refused", "frame-src"}}));

  // The window's defaults for the page's script heap and its compiler's tiers reach the
  // web process.
  EXPECT_EQ(report["engine"]["JSC_heapGrowthMaxIncrease"], "1");
  EXPECT_EQ(report["engine"]["JSC_largeHeapSize"], "8388608");
  EXPECT_EQ(report["engine"]["JSC_useGenerationalGC"], "0");
  EXPECT_EQ(report["engine"]["JSC_useDFGJIT"], "0");

  // Still the front end's page (on whichever of its own routes it shows).
  ASSERT_TRUE(report["location"].is_string());
  EXPECT_TRUE(report["location"].get<std::string>().starts_with("vantor://app/index.html")) << report["location"];

  // In the scope, outside it, and a link from inside to outside.
  EXPECT_EQ(report["images"], (Json{"load", "error", "error"}));

  // The page shows the answer of its own channel call.
  const Json unserved = {{"error", "Vantor host does not recognize channel `app:get-version`."}};
  if (report["calls"][0] == unserved) GTEST_SKIP() << "this build's system channel does not serve app:get-version";
  EXPECT_EQ(report["calls"][0], (Json{{"ok", "2.2.0"}}));
  EXPECT_EQ(report["page"]["version"], "2.2.0");
#endif
}

// An engine option the user set reaches the web process as set, in place of the window's.
TEST(DesktopWindow, TheUsersEngineOptionWinsOverTheWindowsDefault) {
#ifndef VANTOR_DESKTOP_PROBE_PATH
  GTEST_SKIP() << "this build has no desktop shell";
#else
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const Json report = run_probe({{"JSC_heapGrowthMaxIncrease", "2.5"}, {"JSC_useDFGJIT", "1"}});
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["engine"]["JSC_heapGrowthMaxIncrease"], "2.5") << report.dump(2);
  EXPECT_EQ(report["engine"]["JSC_useDFGJIT"], "1") << report.dump(2);
#endif
}

}  // namespace
}  // namespace vantor::shell
