// A tool's version and help are read by running it confined. The scripts here name their
// interpreter the way system scripts do (#!/bin/sh, #!/usr/bin/env sh), which on a merged
// /usr (/bin a link to usr/bin, as on every current Debian) once made bwrap refuse the
// sandbox; its complaint was then taken for the tool's version. Driven through the
// headless program with real bubblewrap.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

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

void write_tool(const fs::path& path, const std::string& interpreter, const std::string& version) {
  std::ofstream(path) << "#!" << interpreter << "\n"
                      << "case \"$1\" in\n"
                      << "  --version) echo '" << version << "' ;;\n"
                      << "  --help) printf 'usage: tool <command>\\n\\nCommands:\\n  build    Build it\\n"
                         "  serve    Serve it\\n\\nOptions:\\n  --json   Print JSON\\n' ;;\n"
                      << "  *) exit 2 ;;\n"
                      << "esac\n";
  ::chmod(path.c_str(), 0755);
}

TEST(ToolProbeHeadless, ScriptsOfTheSystemShellReportTheirOwnVersionAndHelp) {
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  std::error_code error;
  RecordProperty("binIsALink", fs::is_symlink("/bin", error) ? "yes" : "no");
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  // A folder every detection searches (the login shell may set PATH afresh), also put
  // first on PATH.
  const fs::path bin = home.home() / ".local" / "bin";
  fs::create_directories(bin);
  write_tool(bin / "vprobe-binsh", "/bin/sh", "vprobe-binsh 1.2");
  write_tool(bin / "vprobe-envsh", "/usr/bin/env sh", "vprobe-envsh 3.4");
  vantor::testing::ScopedEnvironment environment;
  environment.prepend_path(bin);
  testing::HeadlessChild child(home);
  int id = 0;
  const auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  const Json detected = invoke("cli-runtime:detect", {{"commands", {"vprobe-binsh", "vprobe-envsh"}}});
  ASSERT_TRUE(detected.contains("ok")) << detected;
  const Json& tools = detected["ok"]["tools"];
  ASSERT_EQ(tools.size(), 2u) << detected;
  for (const Json& tool : tools) {
    SCOPED_TRACE(tool.value("name", std::string()));
    EXPECT_EQ(tool["health"], "ready") << tool;
    EXPECT_EQ(tool["version"], tool["name"].get<std::string>() == "vprobe-binsh" ? "vprobe-binsh 1.2" : "vprobe-envsh 3.4")
        << tool;
    EXPECT_EQ(tool["metadata"]["versionProbeSucceeded"], true) << tool;
  }

  const Json inspected = invoke("cli-runtime:inspect", {{"command", "vprobe-binsh"}});
  ASSERT_TRUE(inspected.contains("ok")) << inspected;
  // The help's commands reached the stored manifest, which the answer sums up.
  const Json& metadata = inspected["ok"]["metadata"];
  EXPECT_EQ(inspected["ok"]["manifestId"], "cli-manifest-vprobe-binsh") << inspected;
  EXPECT_EQ(metadata["commandCount"], 2) << inspected;
  EXPECT_EQ(metadata["supportsJsonOutput"], true) << inspected;
  EXPECT_TRUE(metadata.value("helpExcerpt", std::string()).starts_with("usage: tool <command>\nCommands:\nbuild"))
      << inspected;
  EXPECT_EQ(child.finish(30s), 0);
}

// A tool that fails on a version flag prints a complaint or its usage, which is no
// version: the next flag is asked, and a tool that fails on all of them has none.
TEST(ToolProbeHeadless, AFailingVersionFlagGivesNoVersion) {
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  const fs::path bin = home.home() / ".local" / "bin";
  fs::create_directories(bin);
  const auto write_script = [&](const std::string& name, const std::string& cases) {
    std::ofstream(bin / name) << "#!/bin/sh\ncase \"$1\" in\n" << cases << "esac\n";
    ::chmod((bin / name).c_str(), 0755);
  };
  write_script("vprobe-late", "  -V) echo 'vprobe-late 5.6' ;;\n  *) echo \"usage: vprobe-late [-V]\"; exit 3 ;;\n");
  write_script("vprobe-never", "  *) echo 'vprobe-never: unknown option'; exit 1 ;;\n");
  write_script("vprobe-crash", "  *) echo 'vprobe-crash 0.1'; kill -SEGV $$ ;;\n");
  vantor::testing::ScopedEnvironment environment;
  environment.prepend_path(bin);
  testing::HeadlessChild child(home);

  const Json detected =
      child.request(1, "ipc_invoke",
                    Json{{"channel", "cli-runtime:detect"},
                         {"payload", {{"commands", {"vprobe-late", "vprobe-never", "vprobe-crash"}}}}},
                    60s);
  ASSERT_TRUE(detected.contains("ok")) << detected;
  const Json& tools = detected["ok"]["tools"];
  ASSERT_EQ(tools.size(), 3u) << detected;
  for (const Json& tool : tools) {
    SCOPED_TRACE(tool.value("name", std::string()));
    EXPECT_EQ(tool["health"], "ready") << tool;
    if (tool["name"] == "vprobe-late") {
      EXPECT_EQ(tool["version"], "vprobe-late 5.6") << tool;
      EXPECT_EQ(tool["metadata"]["versionProbeSucceeded"], true) << tool;
    } else {
      EXPECT_TRUE(tool["version"].is_null()) << tool;
      EXPECT_EQ(tool["metadata"]["versionProbeSucceeded"], false) << tool;
    }
  }
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::cli_runtime
