/*
 * Checks two pure-looking results of the install code: the variables handed to an installer for a
 * given environment root, and the sentence that tells the user how an install ended. The summary
 * tests cover two overloads of install_summary, one taking a bare status and one taking an
 * execution record. The second can read the record's stderr log, so its test rewrites one log file
 * and one record step by step, and the order of those steps matters.
 */
#include "commands/cli_runtime/install_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/temp_home.h"

namespace vantor::commands::cli_runtime {
namespace {

namespace types = vantor::cli_runtime::types;

// Only root_path is filled in, so the variables compared below depend on the root alone.
std::map<std::string, std::string> install_env_of_root(std::string root) {
  types::CliEnvironmentRecord environment;
  environment.root_path = std::move(root);
  return managed_install_env(environment);
}

TEST(CliManagedInstallEnv, EveryFolderLivesBelowTheEnvironmentRoot) {
  const auto variables = install_env_of_root("/envs/app-global");
  // The whole map is compared, so an additional variable fails the test just as a missing or
  // changed one does.
  EXPECT_EQ(variables, (std::map<std::string, std::string>{
                           {"CARGO_HOME", "/envs/app-global/.cargo"},
                           {"GOCACHE", "/envs/app-global/.cache/go-build"},
                           {"GOMODCACHE", "/envs/app-global/go/pkg/mod"},
                           {"GOPATH", "/envs/app-global/go"},
                           {"HOME", "/envs/app-global"},
                           {"PIP_CACHE_DIR", "/envs/app-global/.cache/pip"},
                           {"UV_CACHE_DIR", "/envs/app-global/.cache/uv"},
                           {"XDG_CACHE_HOME", "/envs/app-global/.cache"},
                           {"XDG_CONFIG_HOME", "/envs/app-global/.config"},
                           {"npm_config_audit", "false"},
                           {"npm_config_cache", "/envs/app-global/.npm-cache"},
                           {"npm_config_fund", "false"},
                           {"npm_config_update_notifier", "false"},
                       }));

  struct Case {
    std::string root, variable, value;
  };
  // Folders are joined as paths, so the root "/envs/a/" gives "/envs/a/.cache" without a doubled
  // slash, while HOME repeats the root exactly, slash included. An empty root leaves relative
  // paths such as "go/pkg/mod".
  for (const Case& c : {Case{"/envs/a/", "XDG_CACHE_HOME", "/envs/a/.cache"}, Case{"/envs/a/", "HOME", "/envs/a/"},
                        Case{"", "HOME", ""}, Case{"", "XDG_CACHE_HOME", ".cache"},
                        Case{"", "GOMODCACHE", "go/pkg/mod"}}) {
    EXPECT_EQ(install_env_of_root(c.root).at(c.variable), c.value) << "root '" << c.root << "' " << c.variable;
  }
}

TEST(CliInstallSummary, SaysWhatBecameOfTheInstall) {
  using types::CliExecutionStatus;
  using types::CliToolHealth;
  struct Case {
    CliExecutionStatus status;
    CliToolHealth health;
    std::string summary;
  };
  // Tool health matters here for a completed command: ready means installed, while missing and
  // broken share the "not detected" wording. A failed or cancelled install is reported as such
  // even when the tool is ready.
  for (const Case& c : {
           Case{CliExecutionStatus::pending, CliToolHealth::missing, "安装已排队：jq"},
           Case{CliExecutionStatus::awaiting_escalation, CliToolHealth::missing, "安装 jq 需要额外授权，授权后请重新执行"},
           Case{CliExecutionStatus::running, CliToolHealth::ready, "安装进行中：jq"},
           Case{CliExecutionStatus::completed, CliToolHealth::ready, "安装完成：jq"},
           Case{CliExecutionStatus::completed, CliToolHealth::missing, "安装命令完成，但未检测到 jq 可执行文件"},
           Case{CliExecutionStatus::completed, CliToolHealth::broken, "安装命令完成，但未检测到 jq 可执行文件"},
           Case{CliExecutionStatus::failed, CliToolHealth::ready, "安装失败：jq"},
           Case{CliExecutionStatus::cancelled, CliToolHealth::ready, "安装已取消：jq"},
       }) {
    EXPECT_EQ(install_summary("jq", c.status, c.health), c.summary) << c.summary;
  }
}

// A failed install names its reason from the end of its error output (npm's own log
// pointer left out), or its exit code when that output is empty; other outcomes are
// worded as before.
TEST(CliInstallSummary, AFailedInstallSaysWhyFromItsErrorOutput) {
  testing::TempHome home;
  const std::filesystem::path log = home.tmp() / "stderr.log";
  // The unnamed stream is closed at the end of this statement, so the text is on disk before
  // install_summary reads it. Once the blank line and the log pointer are dropped, five lines
  // remain, and the summary joins the last three with "; ", leaving out the code and syscall
  // lines.
  std::ofstream(log) << "npm error code ENOENT\n"
                        "npm error syscall open\n"
                        "npm error path /work/pkg/tool-1.0.0.tgz\n"
                        "npm error enoent ENOENT: no such file or directory, open '/work/pkg/tool-1.0.0.tgz'\n"
                        "npm error enoent This is related to npm not being able to find a file.\n"
                        "\n"
                        "npm error A complete log of this run can be found in: /env/.npm-cache/_logs/x.log\n";
  types::CliExecutionRecord execution;
  execution.status = types::CliExecutionStatus::failed;
  execution.exit_code = 254;
  execution.stderr_path = log.string();
  EXPECT_EQ(install_summary("tool", execution, types::CliToolHealth::missing),
            "安装失败：tool（npm error path /work/pkg/tool-1.0.0.tgz; npm error enoent ENOENT: no such file or "
            "directory, open '/work/pkg/tool-1.0.0.tgz'; npm error enoent This is related to npm not being able to "
            "find a file.）");

  // Truncating keeps the file but empties it, which separates "no error output" from the missing
  // file tested next. With nothing to quote, the summary falls back to exit code 254.
  std::ofstream(log, std::ios::trunc) << "";
  EXPECT_EQ(install_summary("tool", execution, types::CliToolHealth::missing), "安装失败：tool（exit code 254）");
  execution.stderr_path = (home.tmp() / "missing.log").string();
  // With neither a readable log nor an exit code there is no reason to give, so the brackets
  // disappear as well.
  execution.exit_code.reset();
  EXPECT_EQ(install_summary("tool", execution, types::CliToolHealth::missing), "安装失败：tool");
  // The same record, now completed, gets the plain success sentence; its stderr path plays no part
  // in it.
  execution.status = types::CliExecutionStatus::completed;
  EXPECT_EQ(install_summary("tool", execution, types::CliToolHealth::ready), "安装完成：tool");
}

}  // namespace
}  // namespace vantor::commands::cli_runtime
