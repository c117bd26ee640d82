/*
 * Checks the argument list, variables and error text that come out of an install request for each
 * install method. Requests go through one helper that fixes the environment record, so the
 * expected paths all start with /data/envs/app. One table holds accepted requests, a second holds
 * refused ones with their exact messages, and a third varies the tool name of a download. The
 * cases share no state, so their order does not matter.
 */
#include "cli_runtime/installers/installers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vantor::cli_runtime::installers {
namespace {

using types::CliInstallMethod;

// The tests never create this root; it only has to reappear in the expected values. The tables
// below repeat it literally, so a change here must be made in them too.
types::CliEnvironmentRecord installers_environment() {
  types::CliEnvironmentRecord environment;
  environment.id = "cli-env-app-global";
  environment.root_path = "/data/envs/app";
  return environment;
}

// The tool name shows up only in binary installs, where the default gives the target
// /data/envs/app/bin/tool.
Result<CliInstallPlan> installers_prepare(CliInstallMethod method, std::string package,
                                          std::string_view tool_name = "tool") {
  types::CliInstallRequest request;
  request.install_method = method;
  request.package = std::move(package);
  return prepare_cli_install(request, installers_environment(), tool_name);
}

TEST(CliInstallers, EachMethodAimsItsCommandAtTheEnvironmentFolders) {
  using Env = std::map<std::string, std::string>;
  // argv is compared element by element and env as a whole map, so a swapped argument or an
  // additional variable fails the row.
  struct Case {
    CliInstallMethod method;
    std::string package;
    std::vector<std::string> argv;
    Env env;
  };
  const std::vector<Case> cases{
      {CliInstallMethod::npm, "  cowsay@1.5 ",
       {"npm", "install", "--prefix", "/data/envs/app", "--no-save", "cowsay@1.5"},
       {{"npm_config_prefix", "/data/envs/app"}}},
      {CliInstallMethod::pnpm, "cowsay", {"pnpm", "add", "--dir", "/data/envs/app", "cowsay"},
       {{"PNPM_HOME", "/data/envs/app/bin"}}},
      {CliInstallMethod::python, "httpie==3.2",
       {"python3", "-m", "pip", "install", "--prefix", "/data/envs/app", "httpie==3.2"}, {}},
      {CliInstallMethod::uv, "ruff", {"uv", "tool", "install", "ruff"},
       {{"UV_TOOL_BIN_DIR", "/data/envs/app/bin"}, {"UV_TOOL_DIR", "/data/envs/app/uv-tools"}}},
      {CliInstallMethod::cargo, "ripgrep", {"cargo", "install", "--root", "/data/envs/app", "ripgrep"}, {}},
      {CliInstallMethod::go, "golang.org/x/tools/cmd/stringer@latest",
       {"go", "install", "golang.org/x/tools/cmd/stringer@latest"}, {{"GOBIN", "/data/envs/app/bin"}}},
      {CliInstallMethod::binary, " https://example.test/jq ",
       {"curl", "-fsSL", "https://example.test/jq", "-o", "/data/envs/app/bin/tool"}, {}},
  };
  for (const auto& item : cases) {
    auto plan = installers_prepare(item.method, item.package);
    // A failed plan holds no argv or env to read, so the test has to stop here rather than go on
    // to the comparisons.
    ASSERT_TRUE(plan) << types::as_str(item.method) << ": " << plan.error();
    EXPECT_EQ(plan->argv, item.argv) << types::as_str(item.method);
    EXPECT_EQ(plan->env, item.env) << types::as_str(item.method);
  }
  auto uv = installers_prepare(CliInstallMethod::uv, "ruff");
  ASSERT_TRUE(uv);
  // The map is ordered by key, and "UV_TOOL_BIN_DIR" comes before "UV_TOOL_DIR" because B sorts
  // before D at the first difference.
  EXPECT_EQ(uv->env.begin()->first, "UV_TOOL_BIN_DIR");
  // The display text joins the arguments with blanks and leaves out the two variables.
  EXPECT_EQ(uv->display, "uv tool install ruff");
}

TEST(CliInstallers, RefusedRequestsSayWhy) {
  struct Case {
    CliInstallMethod method;
    std::string package;
    std::string tool_name;
    std::string error;
  };
  const std::vector<Case> cases{
      {CliInstallMethod::manual, "", "tool", "manual install must be performed by the user"},
      {CliInstallMethod::manual, "cowsay", "tool", "manual install must be performed by the user"},
      {CliInstallMethod::npm, "   ", "tool", "spec is required for cli install"},
      {CliInstallMethod::go, "", "tool", "spec is required for cli install"},
      {CliInstallMethod::binary, "", "tool", "binary install currently supports only direct download URLs"},
      {CliInstallMethod::binary, "HTTPS://example.test/jq", "tool",
       "binary install currently supports only direct download URLs"},
      {CliInstallMethod::binary, "ftp://example.test/jq", "tool",
       "binary install currently supports only direct download URLs"},
      // A package name that begins with "-" would reach the package manager as one of
      // its own options.
      {CliInstallMethod::npm, "--prefix=/", "tool", "cli install package name must not begin with \"-\""},
      {CliInstallMethod::python, " --index-url=http://evil.test/simple", "tool",
       "cli install package name must not begin with \"-\""},
      {CliInstallMethod::pnpm, "-g", "tool", "cli install package name must not begin with \"-\""},
      {CliInstallMethod::uv, "-e", "tool", "cli install package name must not begin with \"-\""},
      {CliInstallMethod::cargo, "--git=x", "tool", "cli install package name must not begin with \"-\""},
      {CliInstallMethod::go, "-toolexec=x", "tool", "cli install package name must not begin with \"-\""},
      // A download target must be a file directly inside the bin folder.
      {CliInstallMethod::binary, "https://example.test/jq", ".", "binary install requires a tool name that names a file"},
      {CliInstallMethod::binary, "https://example.test/jq", "..", "binary install requires a tool name that names a file"},
      {CliInstallMethod::binary, "https://example.test/jq", "x/..", "binary install requires a tool name that names a file"},
      {CliInstallMethod::binary, "https://example.test/jq", "", "binary install requires a tool name that names a file"},
      {CliInstallMethod::binary, "https://example.test/jq", "/", "binary install requires a tool name that names a file"},
  };
  for (const auto& item : cases) {
    auto plan = installers_prepare(item.method, item.package, item.tool_name);
    // Many rows share a method and a message, so the failure text quotes the package and tool name
    // to identify the row.
    ASSERT_FALSE(plan) << types::as_str(item.method) << " '" << item.package << "' '" << item.tool_name << "'";
    EXPECT_EQ(plan.error().message(), item.error) << types::as_str(item.method) << " '" << item.package << "'";
  }
}

TEST(CliInstallers, BinaryDownloadsLandDirectlyInTheBinFolder) {
  // Only the last real component of the tool name is used: "../../etc/jq" gives jq, and a closing
  // "/" or "/." is ignored. A name whose last component is "..", such as "x/..", is refused in the
  // test above.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"../../etc/jq", "/data/envs/app/bin/jq"},
      {"/usr/local/bin/jq", "/data/envs/app/bin/jq"},
      {"tools/jq/", "/data/envs/app/bin/jq"},
      {"jq/.", "/data/envs/app/bin/jq"},
  };
  for (const auto& [tool_name, target] : cases) {
    // Plain http is accepted as well as https, and the prefix alone satisfies the address check,
    // which leaves the tool name as the only thing that varies.
    auto plan = installers_prepare(CliInstallMethod::binary, "http://", tool_name);
    ASSERT_TRUE(plan) << tool_name << ": " << plan.error();
    // The address is the third argument, after curl and its flags; the target comes last, behind
    // -o.
    EXPECT_EQ(plan->argv.at(2), "http://");
    EXPECT_EQ(plan->argv.back(), target) << tool_name;
    EXPECT_TRUE(plan->env.empty());
  }
}

}  // namespace
}  // namespace vantor::cli_runtime::installers
