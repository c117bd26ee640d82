/*
 * Follows a command request through its stages: a request, an environment and grants become a set
 * of sandbox rules, the rules become a launch plan, and the plan becomes a running process. The
 * tests of rules and folder closures compare plain values and need no bwrap, while the confinement
 * tests start real commands and skip where bwrap cannot confine. Those tests judge a command by
 * what it leaves on the host, such as files, an exit code or live processes. ConfinedWorld joins
 * the stages into one call, so a test varies only the command and the grants.
 */
#include "cli_runtime/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
#include "cli_runtime/pty.h"
#include "platform/desktop_session.h"
#include "platform/desktop_test_support.h"
#include "platform/process.h"
#include "platform/sandbox_launch.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::sandbox {
namespace {

namespace fs = std::filesystem;
using types::CliExecuteRequest;
using types::CliExecutionMode;

// A macro and not a function, because GTEST_SKIP returns from the function it is expanded in:
// inside a helper it would leave only the helper, and the test body would run on.
#define SANDBOX_TEST_REQUIRE_BWRAP() \
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason

// The stream is a temporary, so the text is flushed and the file closed at the end of that
// statement, before its permissions change. The execute bit has to be added by hand because a
// newly written file has none, and a program lookup would pass over it.
void sandbox_test_write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Leaves the workspace root unset; a test that needs one sets it on its own copy.
types::CliEnvironmentRecord sandbox_test_environment(std::string root) {
  types::CliEnvironmentRecord environment;
  environment.id = "cli-env-app-global";
  environment.root_path = std::move(root);
  return environment;
}

// An empty mode leaves the choice to the rules builder, which is expected to settle on
// host_compatible.
CliExecuteRequest sandbox_test_request(std::vector<std::string> argv, std::optional<CliExecutionMode> mode) {
  CliExecuteRequest request;
  request.argv = std::move(argv);
  request.execution_mode = mode;
  return request;
}

// The folders /env and /ws are only names here: nothing creates them, so the lists must come out
// right for folders that do not exist.
TEST(CliSandboxSpec, ModesListsAndNetwork) {
  const auto environment = sandbox_test_environment("/env");
  const std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};

  auto unrestricted = build_cli_sandbox_spec(sandbox_test_request({"ls"}, CliExecutionMode::unrestricted),
                                             environment, "/ws", env, {});
  EXPECT_EQ(unrestricted.backend, "none");
  EXPECT_EQ(unrestricted.mode, "unrestricted");

  auto defaulted = build_cli_sandbox_spec(sandbox_test_request({"ls"}, std::nullopt), environment, "/ws", env, {});
  EXPECT_EQ(defaulted.mode, "host_compatible");
  // The one value here that depends on the machine. Without bwrap the backend reads "policy",
  // which a launch later refuses instead of running the command unconfined.
  EXPECT_EQ(defaulted.backend, macos_sandbox_available() ? "bwrap" : "policy");

  types::CliPermissionGrantSet granted;
  // A granted path widens the write list alone: /tmp/out is missing from the read list expected
  // below. Both lists come back sorted, which is why /tmp/out stands between /env and /ws.
  granted.paths = {"/tmp/out"};
  auto managed = build_cli_sandbox_spec(sandbox_test_request({"/usr/bin/env", "x"}, CliExecutionMode::managed),
                                        environment, "/ws", env, granted);
  EXPECT_EQ(managed.allow_read_paths, (std::vector<std::string>{"/env", "/ws"}));
  EXPECT_EQ(managed.allow_write_paths, (std::vector<std::string>{"/env", "/tmp/out", "/ws"}));
  EXPECT_FALSE(managed.allow_network);

  auto workspace_environment = environment;
  // A workspace root on the environment joins both lists, next to the environment's root and the
  // working folder.
  workspace_environment.workspace_root = "/home/u/project";
  auto in_workspace = build_cli_sandbox_spec(sandbox_test_request({"x"}, CliExecutionMode::managed),
                                             workspace_environment, "/ws", env, {});
  EXPECT_EQ(in_workspace.allow_read_paths, (std::vector<std::string>{"/env", "/home/u/project", "/ws"}));
  EXPECT_EQ(in_workspace.allow_write_paths, (std::vector<std::string>{"/env", "/home/u/project", "/ws"}));

  // With the working folder equal to the environment's root, the folder is listed once and not
  // twice.
  auto same_folder = build_cli_sandbox_spec(sandbox_test_request({"x"}, CliExecutionMode::managed), environment,
                                            "/env", env, {});
  EXPECT_EQ(same_folder.allow_read_paths, (std::vector<std::string>{"/env"}));
  EXPECT_EQ(same_folder.allow_write_paths, (std::vector<std::string>{"/env"}));

  // The leading space and the capital letters are the point: a web address in an argument must be
  // recognised despite both. It turns the network on in the rules with no grant given.
  CliExecuteRequest with_url = sandbox_test_request({"echo", " HTTPS://Example.test/a"}, CliExecutionMode::managed);
  with_url.task_id = "task-1";
  with_url.use_pty = true;
  auto networked = build_cli_sandbox_spec(with_url, environment, "/ws", env, {});
  EXPECT_TRUE(networked.allow_network);
  // The whole record is compared, so a key added to or dropped from the metadata fails here. The
  // empty readOnlyPaths must be present as an array, not left out.
  EXPECT_EQ(sandbox_metadata(networked),
            (Json{{"allowNetwork", true},
                  {"allowReadPaths", {"/env", "/ws"}},
                  {"allowWritePaths", {"/env", "/ws"}},
                  {"backend", networked.backend},
                  {"metadata", {{"environmentScope", "app_global"}, {"taskId", "task-1"}, {"usePty", true}}},
                  {"mode", "managed"},
                  {"readOnlyPaths", Json::array()},
                  {"rootPath", "/env"}}));
  // The metadata must be enough to rebuild the rules from. A record that holds only a backend is
  // refused instead of being filled in with defaults.
  EXPECT_EQ(launch_rules_from_metadata(sandbox_metadata(networked)).value().allow_read_paths,
            networked.allow_read_paths);
  EXPECT_FALSE(launch_rules_from_metadata(Json{{"backend", "bwrap"}}));

  types::CliPermissionGrantSet network_grant;
  // The command "ls" names no web address, so the grant alone accounts for the open network.
  network_grant.network = true;
  EXPECT_TRUE(build_cli_sandbox_spec(sandbox_test_request({"ls"}, CliExecutionMode::managed), environment, "/ws", env,
                                     network_grant)
                  .allow_network);
}

// Traces one chain: "job" is found in tools, its first line names links/runner, that link leads to
// real/runner, and the first line there names /bin/sh. Each step adds the folder it passes
// through, so tools, links, real and /bin must all be readable or the script could not start.
TEST(CliSandboxSpec, HostCompatibleOpensTheProgramsOwnFolders) {
  testing::TempHome home;
  const fs::path root = home.root();
  // A script in one folder, reached through a link in another, run by a second script
  // that names it as its interpreter.
  sandbox_test_write(root / "real" / "runner", "#!/bin/sh\nexec \"$@\"\n");
  fs::create_directories(root / "links");
  fs::create_symlink(root / "real" / "runner", root / "links" / "runner");
  sandbox_test_write(root / "tools" / "job", "#!" + (root / "links" / "runner").string() + " --flag\n");

  // The program found on PATH brings its closure; the same program named by a path on
  // the command line brings none, since the command line could name any folder.
  const std::map<std::string, std::string> path{{"PATH", (root / "tools").string()}};
  // The spaces before "job" check that the program's name is trimmed before it is looked up on
  // PATH.
  auto launch_rules = build_cli_sandbox_spec(sandbox_test_request({"  job", "a"}, CliExecutionMode::host_compatible),
                                             sandbox_test_environment("/env"), "/ws", path, {});
  const auto& reads = launch_rules.allow_read_paths;
  // Looks for the four folders instead of comparing the whole list, since /bin/sh may itself be a
  // link and what it leads to differs between hosts.
  for (const fs::path& expected : {root / "tools", root / "links", root / "real", fs::path("/bin")}) {
    EXPECT_NE(std::find(reads.begin(), reads.end(), expected.string()), reads.end()) << expected;
  }
  EXPECT_TRUE(std::is_sorted(reads.begin(), reads.end()));
  // The closure is never writable, and the managed mode has none.
  EXPECT_EQ(launch_rules.allow_write_paths, (std::vector<std::string>{"/env", "/ws"}));
  auto named = build_cli_sandbox_spec(
      sandbox_test_request({(root / "tools" / "job").string()}, CliExecutionMode::host_compatible),
      sandbox_test_environment("/env"), "/ws", path, {});
  EXPECT_EQ(named.allow_read_paths, (std::vector<std::string>{"/env", "/ws"}));
  auto managed = build_cli_sandbox_spec(sandbox_test_request({"job"}, CliExecutionMode::managed),
                                        sandbox_test_environment("/env"), "/ws", path, {});
  EXPECT_EQ(managed.allow_read_paths, (std::vector<std::string>{"/env", "/ws"}));

  // "env -S" names the interpreter to look up on the command's PATH.
  sandbox_test_write(root / "runtime" / "mynode", "#!/bin/sh\n");
  // The option -S has to be skipped for "mynode" to be taken as the interpreter. It is then
  // searched on the PATH passed to the call, not on the PATH of the test process, which does not
  // hold the runtime folder.
  sandbox_test_write(root / "bin2" / "tool", "#!/usr/bin/env -S mynode --flag\n");
  std::vector<std::string> via_env;
  push_tool_closure(via_env, root / "bin2" / "tool", {{"PATH", (root / "runtime").string()}}, 2);
  EXPECT_NE(std::find(via_env.begin(), via_env.end(), (root / "runtime").string()), via_env.end());

  // "env" with only options and assignments names no interpreter: only the script's
  // own folder (and its real folder) are added.
  sandbox_test_write(root / "plain" / "job", "#!/usr/bin/env -i FOO=1\n");
  std::vector<std::string> closure;
  push_tool_closure(closure, root / "plain" / "job", {}, 2);
  // The script's folder is already its real place, so the two collapse into one entry. The folder
  // of env itself is not added either.
  EXPECT_EQ(closure, (std::vector<std::string>{(root / "plain").string()}));
}

// Checks the extra folders that two kinds of installation need beyond the program's own:
// Homebrew's Cellar tree and Node's node_modules.
TEST(CliSandboxSpec, HomebrewAndNodePackageRoots) {
  testing::TempHome home;
  const fs::path prefix = home.root() / "brew";
  const fs::path keg = prefix / "Cellar" / "node" / "22.1.0";
  // Only folders are made; the file bin/node never exists, so the roots must follow from its path
  // and the folders around it.
  for (const fs::path& folder : {keg / "bin", keg / "lib", keg / "share", prefix / "opt", prefix / "lib"}) {
    fs::create_directories(folder);
  }
  std::vector<std::string> brew;
  push_homebrew_runtime_roots(brew, keg / "bin" / "node");
  // The order is the order of adding, from the shared prefix to the package's own version folder.
  // The bin folder exists too but is not among the roots.
  EXPECT_EQ(brew, (std::vector<std::string>{(prefix / "Cellar").string(), (prefix / "opt").string(),
                                            (prefix / "lib").string(), (keg / "lib").string(),
                                            (keg / "share").string()}));
  std::vector<std::string> short_path;
  // This path stops at the package name, with no version folder below Cellar, so there is no
  // version whose lib and share could be added.
  push_homebrew_runtime_roots(short_path, prefix / "Cellar" / "node");
  EXPECT_TRUE(short_path.empty());

  struct Case {
    std::string path;
    std::vector<std::string> roots;
  };
  // A scoped package takes two path parts, so its root is @scope/pkg and not @scope. With nothing
  // but slashes after node_modules there is no package, and then not even node_modules itself is
  // added.
  const std::vector<Case> cases{
      {"/usr/local/lib/node_modules/tool/bin/cli.js",
       {"/usr/local/lib/node_modules", "/usr/local/lib/node_modules/tool"}},
      {"/p/node_modules/@scope/pkg/bin/x", {"/p/node_modules", "/p/node_modules/@scope/pkg"}},
      {"/p/node_modules//", {}},
      {"/nowhere/bin/tool", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> roots;
    push_node_package_roots(roots, c.path);
    EXPECT_EQ(roots, c.roots) << c.path;
  }
  // With no node_modules in the program's path, the lib/node_modules beside its bin folder is
  // used, but only if it exists. That is why it is created here, and why /nowhere/bin/tool gave
  // nothing above.
  fs::create_directories(home.root() / "n" / "lib" / "node_modules");
  std::vector<std::string> sibling;
  push_node_package_roots(sibling, home.root() / "n" / "bin" / "node");
  EXPECT_EQ(sibling, (std::vector<std::string>{(home.root() / "n" / "lib" / "node_modules").string()}));
}

// The checks before the skip need no bwrap and count on every host; the rest read the argument
// list of a confined plan without starting the command.
TEST(CliLaunchPlan, DirectOrUnderBwrap) {
  CliSandboxSpec unconfined;
  unconfined.backend = "none";
  // An empty command is an error even when nothing is confined, since there is no program to name.
  EXPECT_EQ(prepare_cli_launch(unconfined, {}, {}).error().message(), "cli execute requires argv[0]");

  const std::map<std::string, std::string> env{{"A", "1"}, {"PATH", "/opt/tools/bin::relative:/usr/bin:/bin"}};
  auto direct = prepare_cli_launch(unconfined, {"ls", " -la "}, env);
  ASSERT_TRUE(direct);
  // An unconfined plan passes everything through: the name is not resolved to a path, the spaces
  // in " -la " stay, and the environment is unchanged.
  EXPECT_EQ(direct->program, "ls");
  EXPECT_EQ(direct->args, (std::vector<std::string>{" -la "}));
  EXPECT_EQ(direct->env, env);

  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  testing::TempHome home;
  const fs::path root = home.root();
  // A folder name with a double quote and a backslash in it, which would come out altered if paths
  // were quoted or escaped on their way to bwrap.
  const fs::path quoted = root / "ws" / "\"q\\";
  for (const fs::path& folder : {root / "env", quoted, root / "out", root / "on-path"}) fs::create_directories(folder);
  CliSandboxSpec launch_rules;
  launch_rules.backend = "bwrap";
  launch_rules.mode = "managed";
  launch_rules.root_path = (root / "env").string();
  // The env folder is in both lists and is expected below as a writable bind, so writing wins over
  // reading. The folder "missing" is never created and must be left out without failing the
  // launch.
  launch_rules.allow_read_paths = {(root / "env").string(), quoted.string(), (root / "missing").string()};
  launch_rules.allow_write_paths = {(root / "env").string(), (root / "out").string()};
  const std::map<std::string, std::string> path_env{{"A", "1"},
                                                    {"PATH", (root / "on-path").string() + "::relative:/usr/bin:/bin"}};
  // The working folder is in neither list; only the oddly named folder below it is.
  auto confined = prepare_cli_launch(launch_rules, {"ls", "-la"}, path_env, root / "ws");
  ASSERT_TRUE(confined) << confined.error();
  EXPECT_TRUE(fs::path(confined->program).is_absolute());
  EXPECT_EQ(fs::path(confined->program).filename(), "bwrap");
  EXPECT_EQ(confined->env, path_env);
  const auto& args = confined->args;
  // Matches neighbouring arguments, so an option is checked together with its value and not as two
  // words found anywhere in the list.
  const auto has = [&](std::vector<std::string> run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
  };
  // Where `option` binds `target` (from a descriptor), as an index into the arguments.
  const auto bound_at = [&](const std::string& option, const std::string& target) -> std::ptrdiff_t {
    // A bind takes three arguments: the option, a descriptor number and the target. The number
    // changes from run to run, so it is skipped over. An absent bind gives -1, hence the
    // comparisons with 0 below.
    for (std::size_t at = 0; at + 2 < args.size(); ++at) {
      if (args[at] == option && args[at + 2] == target) return static_cast<std::ptrdiff_t>(at);
    }
    return -1;
  };
  EXPECT_TRUE(has({"--die-with-parent"}));
  EXPECT_TRUE(has({"--unshare-net"}));
  EXPECT_TRUE(has({"--unshare-user"}));
  EXPECT_TRUE(has({"--cap-drop", "ALL"}));
  // The option must be passed exactly when the installed bwrap knows it: an unknown option would
  // make bwrap refuse to start, and leaving out a known one would drop a restriction.
  EXPECT_EQ(has({"--disable-userns"}), platform::sandbox_launch::bwrap_supports("--disable-userns"));
  EXPECT_GE(bound_at("--ro-bind-fd", "/usr"), 0);
  EXPECT_GE(bound_at("--ro-bind-fd", quoted.string()), 0);  // paths are arguments, never quoted
  EXPECT_GE(bound_at("--bind-fd", (root / "out").string()), 0);
  EXPECT_GE(bound_at("--bind-fd", (root / "env").string()), 0);
  // The PATH the caller gives opens nothing: its folders are not bound.
  EXPECT_EQ(bound_at("--ro-bind-fd", (root / "on-path").string()), -1);
  EXPECT_EQ(bound_at("--ro-bind-fd", (root / "missing").string()), -1);
  EXPECT_TRUE(has({"--chdir", (root / "ws").string()}));
  // The host's /tmp and /run are replaced by empty ones; a listed folder inside them is
  // bound after the empty one is mounted, so it is not covered.
  EXPECT_EQ(bound_at("--ro-bind-fd", "/tmp"), -1);
  // Gives the position of a run of arguments, or the length of the list when it is absent. The
  // check that the /tmp mount is there must therefore come before the comparison that uses its
  // position.
  const auto at = [&](std::vector<std::string> run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) - args.begin();
  };
  ASSERT_TRUE(has({"--tmpfs", "/tmp"}));
  // bwrap carries out its mounts in the order they are given, so an empty /tmp mounted later would
  // hide a folder bound beneath it.
  EXPECT_LT(at({"--tmpfs", "/tmp"}), bound_at("--bind-fd", (root / "out").string()));
  if (fs::is_directory("/run")) {
    EXPECT_TRUE(has({"--tmpfs", "/run"}));
  }
  for (const char* name : {"SSH_AUTH_SOCK", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
    EXPECT_TRUE(has({"--unsetenv", name})) << name;
  }
  // The "--" ends bwrap's own options; without it, words of the command that look like options
  // could be read by bwrap.
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()), (std::vector<std::string>{"--", "ls", "-la"}));

  // bwrap could only report a missing program as a failed run; it fails to start here.
  EXPECT_EQ(prepare_cli_launch(launch_rules, {"no-such-tool-here"}, env).error().message(),
            "failed to start `no-such-tool-here`: No such file or directory");

  launch_rules.allow_network = true;
  auto networked = prepare_cli_launch(launch_rules, {"ls"}, env);
  ASSERT_TRUE(networked);
  // Leaving the option out is what shares the host's network, so its absence is the whole check.
  EXPECT_EQ(std::count(networked->args.begin(), networked->args.end(), "--unshare-net"), 0);
}

TEST(CliLaunchPlan, WithoutBwrapOnlyTheUnrestrictedModeRuns) {
  testing::TempHome home;
  fs::create_directories(home.root() / "bin-without-bwrap");
  testing::ScopedEnvironment path;
  // PATH now names one empty folder, so bwrap cannot be found. This relies on the lookup being
  // made afresh: an answer remembered from an earlier test would still report bwrap as present.
  path.set("PATH", (home.root() / "bin-without-bwrap").string());
  // Whatever its name says, the function answers here whether bwrap can be used.
  EXPECT_FALSE(macos_sandbox_available());

  const auto environment = sandbox_test_environment(home.root().string());
  for (auto mode : {CliExecutionMode::managed, CliExecutionMode::host_compatible}) {
    auto launch_rules = build_cli_sandbox_spec(sandbox_test_request({"/bin/true"}, mode), environment, home.root(),
                                               {}, {});
    EXPECT_EQ(launch_rules.backend, "policy");
    EXPECT_EQ(prepare_cli_launch(launch_rules, {"/bin/true"}, {}).error().message(), kSandboxUnavailableError);
    // The terminal start must refuse in the same way as the plain plan, or it would be a second
    // way to run a command unconfined.
    EXPECT_EQ(pty::spawn_cli_terminal({"/bin/true"}, home.root(), {}, launch_rules).error().message(),
              kSandboxUnavailableError);
    // Rules made while bwrap was there does not fall back to an unconfined run either.
    launch_rules.backend = "bwrap";
    EXPECT_EQ(prepare_cli_launch(launch_rules, {"/bin/true"}, {}).error().message(), kSandboxUnavailableError);
  }
  auto unrestricted = build_cli_sandbox_spec(sandbox_test_request({"/bin/true"}, CliExecutionMode::unrestricted),
                                             environment, home.root(), {}, {});
  // Needs neither bwrap nor a PATH, as the program is named by its full path and the environment
  // is empty.
  auto child = pty::spawn_cli_terminal({"/bin/true"}, home.root(), {}, unrestricted);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait().code, 0);
}

// A workspace the command may use, and next to it a folder it may reach only through a grant. The
// home must stay the first member: the two paths are built from its root, and members are
// initialised in the order of their declaration.
struct ConfinedWorld {
  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  fs::path outside = home.root() / "outside";
  std::map<std::string, std::string> env;

  ConfinedWorld() {
    fs::create_directories(workspace);
    fs::create_directories(outside);
    // PATH is the only variable handed on, and none is set when the test process has none, since a
    // null pointer cannot be turned into a string.
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  }

  // Runs the command confined in the managed mode with the given grants, in the workspace.
  platform::process::ProcessOutput run(std::vector<std::string> argv, const types::CliPermissionGrantSet& granted) {
    // The workspace serves as both the environment's root and the working folder, so without
    // grants it is the only writable folder listed.
    auto launch_rules = build_cli_sandbox_spec(sandbox_test_request(argv, CliExecutionMode::managed),
                                               sandbox_test_environment(workspace.string()), workspace, env, granted);
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_EQ(launch_rules.backend, "bwrap");
    auto plan = prepare_cli_launch(launch_rules, argv, env, workspace);
    EXPECT_TRUE(plan) << plan.error();
    auto options = pty::launch_options(*plan, workspace);
    // Ends a command that hangs, so that one stuck sandbox does not stall the whole suite.
    options.timeout = std::chrono::seconds(20);
    auto output = platform::process::run_process(options);
    EXPECT_TRUE(output) << output.error();
    return output ? *output : platform::process::ProcessOutput{};
  }
};

TEST(CliSandboxConfinement, WritesStayInsideTheWorkspaceUnlessGranted) {
  SANDBOX_TEST_REQUIRE_BWRAP();
  ConfinedWorld world;
  // The two writes are joined by ";", so the second is tried whatever the first does, and the
  // shell's exit code is that of the second. A refused write outside thus shows as a non-zero code
  // while inside.txt is still there.
  const std::string script = "echo in > inside.txt; echo out > '" + (world.outside / "x.txt").string() + "'";
  auto denied = world.run({"/bin/sh", "-c", script}, {});
  EXPECT_NE(denied.status.code, 0);
  EXPECT_TRUE(fs::exists(world.workspace / "inside.txt"));
  EXPECT_FALSE(fs::exists(world.outside / "x.txt"));
  // System folders are read-only; the command has temporary folders of its own, which
  // the host never sees.
  auto system = world.run({"/bin/sh", "-c", "echo x > /var/confined-probe"}, {});
  EXPECT_NE(system.stderr_text.find("Read-only file system"), std::string::npos) << system.stderr_text;
  EXPECT_NE(system.status.code, 0);
  EXPECT_FALSE(fs::exists("/var/confined-probe"));
  // The steps are joined by "&&", so a zero exit code proves that both temporary folders could be
  // written. The output is the probe's text followed by the value of TMPDIR, "x" and then
  // "/var/tmp".
  auto temporary = world.run(
      {"/bin/sh", "-c",
       "echo x > \"$TMPDIR/probe\" && cat \"$TMPDIR/probe\" && echo \"$TMPDIR\" && echo y > /tmp/confined-probe"},
      {});
  EXPECT_EQ(temporary.stdout_text, "x\n/var/tmp\n") << temporary.stderr_text;
  EXPECT_EQ(temporary.status.code, 0) << temporary.stderr_text;
  EXPECT_FALSE(fs::exists("/var/tmp/probe"));
  EXPECT_FALSE(fs::exists("/tmp/confined-probe"));

  types::CliPermissionGrantSet granted;
  granted.write_outside_workspace = true;
  granted.paths = {world.outside.string()};
  // The same script as in the refused run, so the grant is the only difference between the two
  // results.
  auto allowed = world.run({"/bin/sh", "-c", script}, granted);
  EXPECT_EQ(allowed.status.code, 0) << allowed.stderr_text;
  EXPECT_TRUE(fs::exists(world.outside / "x.txt"));
}

TEST(CliSandboxConfinement, TheNetworkNeedsAGrant) {
  SANDBOX_TEST_REQUIRE_BWRAP();
  // Needs bash in particular: /dev/tcp is a name that bash itself turns into a connection, not a
  // file on the system, and /bin/sh may be a shell without it.
  auto bash = platform::desktop_session::find_program("bash");
  if (!bash) GTEST_SKIP() << "bash is not installed";
  testing::StubServer peer;
  peer.server().Get("/x", [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/plain"); });
  peer.start();
  ConfinedWorld world;
  // Opening the redirection makes the connection, so the exit code tells whether the port was
  // reached. No HTTP request is sent, and the page set up above is never fetched.
  const std::vector<std::string> argv{bash->string(), "-c",
                                      "echo > /dev/tcp/127.0.0.1/" + std::to_string(peer.port())};
  auto denied = world.run(argv, {});
  EXPECT_NE(denied.status.code, 0) << denied.stderr_text;

  types::CliPermissionGrantSet granted;
  granted.network = true;
  auto allowed = world.run(argv, granted);
  EXPECT_EQ(allowed.status.code, 0) << allowed.stderr_text;
}

TEST(CliSandboxConfinement, KillingTheLauncherGroupEndsTheConfinedCommand) {
  SANDBOX_TEST_REQUIRE_BWRAP();
  ConfinedWorld world;
  auto launch_rules = build_cli_sandbox_spec(
      sandbox_test_request({"/bin/sh"}, CliExecutionMode::managed), sandbox_test_environment(world.workspace.string()),
      world.workspace, world.env, {});
  // The timing works as follows: the kill comes about 200 ms after the start, the file would
  // appear after about 1000 ms, and the check comes after about 1800 ms. A command that outlived
  // the kill would have left the file by then.
  auto child = pty::spawn_cli_terminal({"/bin/sh", "-c", "sleep 1; touch late.txt"}, world.workspace, world.env,
                                       launch_rules);
  ASSERT_TRUE(child) << child.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  child->kill_group(SIGKILL);
  // Waits for the started process only and tells nothing about the command inside, which is why
  // the test then looks for the file.
  child->wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_FALSE(fs::exists(world.workspace / "late.txt"));
}

// The live (not zombie) processes whose arguments hold `marker`.
std::vector<pid_t> processes_with_argument(const std::string& marker) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc have names made of digits alone; the other entries there are
    // skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while it is read fails the read (ESRCH); it is then left out.
    const auto read_whole = [](const fs::path& path) {
      std::ifstream file(path, std::ios::binary);
      std::ostringstream text;
      text << file.rdbuf();
      return text.str();
    };
    std::string cmdline = read_whole(entry.path() / "cmdline");
    const std::string stat = read_whole(entry.path() / "stat");
    // The arguments in cmdline are separated by NUL bytes; as spaces they read as one line of
    // text.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    // The program's name stands in parentheses in stat and may hold a ")" itself, so the last one
    // is taken, and the state letter is two places after it. In "42 (sh) S 1" the ")" is at 6 and
    // the "S" at 8. The test for a missing ")" must come before the sum, which would otherwise
    // wrap round to a small index.
    const auto close = stat.rfind(')');
    if (cmdline.find(marker) == std::string::npos || close == std::string::npos || close + 2 >= stat.size() ||
        stat[close + 2] == 'Z') {
      continue;
    }
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// The first child of `pid`, when it has one (nothing when it cannot be read).
std::optional<pid_t> first_child(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  long child = 0;
  // The file lists the numbers separated by spaces, and the first is enough. An empty or unopened
  // file makes the read fail, so both cases give nothing.
  if (children >> child) return static_cast<pid_t>(child);
  return std::nullopt;
}

// bwrap's first process in the sandbox is tied to bwrap's life only part of the time:
// around the moment it starts the command it is not. A kill of the launcher's group
// just then used to leave the sandbox and the command running, orphaned, for good.
// Each round here kills the group as soon as the command's process exists.
TEST(CliSandboxConfinement, KillingTheLauncherGroupAsTheCommandStartsEndsTheConfinedCommand) {
  SANDBOX_TEST_REQUIRE_BWRAP();
  ConfinedWorld world;
  // The process's own number in it: copies of this suite run at once (two test runs on
  // one machine) must not take each other's commands for survivors, nor kill them.
  const std::string marker = "23." + std::to_string(100000 + ::getpid());
  // The marker adds 100000 to the process number, so 4321 gives "23.104321", still a valid
  // duration for sleep. For numbers below 900000 it always has six digits after the point, so one
  // run's marker is never the beginning of another's.
  auto launch_rules = build_cli_sandbox_spec(
      sandbox_test_request({"/bin/sh"}, CliExecutionMode::managed), sandbox_test_environment(world.workspace.string()),
      world.workspace, world.env, {});
  // The moment to hit is very short, and a single kill would mostly miss it; many rounds make a
  // hit likely.
  constexpr int kRounds = 300;
  int survived = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The marker stands in the shell's own arguments as well as in those of each sleep, so a
    // survivor is found whichever of them is left.
    auto child = pty::spawn_cli_terminal({"/bin/sh", "-c", "sleep " + marker + "; sleep " + marker}, world.workspace,
                                         world.env, launch_rules);
    ASSERT_TRUE(child) << child.error();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::optional<pid_t> sandbox;
    // Polls without a pause, since even a short sleep could let the moment pass. The loop after it
    // looks one level further down for the command's process. Both share the two-second limit, and
    // when it runs out the kill is sent all the same.
    while (!(sandbox = first_child(child->pid())) && std::chrono::steady_clock::now() < limit) {
    }
    while (sandbox && !first_child(*sandbox) && std::chrono::steady_clock::now() < limit) {
    }
    child->kill_group(SIGKILL);
    child->wait();
    // A killed process ends only once it leaves an uninterruptible wait (a mount, a page
    // read from a busy disk), which beside the rest of the suite can take more than half a
    // second. An orphaned command would sleep on for 23 seconds, so it is still seen.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!processes_with_argument(marker).empty() && std::chrono::steady_clock::now() < settled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Read again after the loop, so the verdict rests on the state at the end of the wait.
    const auto left = processes_with_argument(marker);
    // Counts rounds, not processes: a shell and its sleep left over together add one.
    if (!left.empty()) ++survived;
    // All rounds share one marker, so a survivor left alive would be counted again in the rounds
    // that follow.
    for (pid_t pid : left) ::kill(pid, SIGKILL);
  }
  EXPECT_EQ(survived, 0) << "rounds of " << kRounds << " whose command outlived the kill";
}

}  // namespace
}  // namespace vantor::cli_runtime::sandbox
