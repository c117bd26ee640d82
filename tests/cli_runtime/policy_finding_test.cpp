/*
 * Pins down which permissions a command line asks for, and how that verdict is worded, ordered and
 * fingerprinted. A request built from argv and variables goes through build_policy_finding, which
 * returns an empty optional when there is nothing to ask for; otherwise the tests read permission
 * flags, outside paths, texts and the fingerprint from the finding. The last test calls the path
 * and argv helpers directly and shows the trimming, case and home rules behind those verdicts.
 * Cases that use ~ need a TempHome that outlives the calls.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli_runtime/policy.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::policy {
namespace {

using types::CliEscalationReason;
using Argv = std::vector<std::string>;

// Fields other than argv and env keep their defaults, so a verdict in these tests depends on these
// two plus the root and cwd passed beside the request.
types::CliExecuteRequest finding_request(Argv argv, std::map<std::string, std::string> env = {}) {
  types::CliExecuteRequest request;
  request.argv = std::move(argv);
  request.env = std::move(env);
  return request;
}

// Root and cwd are both /ws, so a relative argument is judged from the root itself: b stays inside
// as /ws/b, while ../other leaves it as /other.
std::optional<CliPolicyFinding> finding_in_ws(Argv argv, std::map<std::string, std::string> env = {}) {
  return build_policy_finding(finding_request(std::move(argv), std::move(env)), std::filesystem::path("/ws"), "/ws");
}

TEST(CliPolicyFinding, DecidesPermissionsByCommand) {
  // Must exist before home_x is built and live through the loop, because ~/x in the table has to
  // expand to this same home directory.
  testing::TempHome home;
  const std::string home_x = (home.home() / "x").string();
  struct Case {
    Argv argv;
    bool network, global, elevated;
    std::vector<std::string> paths;
  };
  // A write command is judged by the operands it writes: cp by its last one, /etc/hosts, and sed
  // -i by /tmp/f but not by its script. Command names match after trimming and lowercasing, so "
  // Curl " asks for the network, and a URL argument does so even under echo. An install is global
  // through a flag (npm -g), a subcommand (yarn global) or by default (cargo install), unless
  // --root names a place. Outside paths are not deduplicated: tee lists /tmp/b twice and leaves
  // out /ws/a.
  const std::vector<Case> cases = {
      {{"sudo", "ls"}, false, false, true, {}},
      {{"SUDO", "rm", "/tmp/x"}, false, false, true, {"/tmp/x"}},
      {{"rm", "-rf", "../other"}, false, false, false, {"/other"}},
      {{"cp", "a", "b", "/etc/hosts"}, false, false, false, {"/etc/hosts"}},
      {{"sed", "-i", "s/a/b/", "/tmp/f"}, false, false, false, {"/tmp/f"}},
      {{"git", "clone", "https://example.test/r", "/tmp/r"}, true, false, false, {"/tmp/r"}},
      {{"rm", "~/x"}, false, false, false, {home_x}},
      {{"npm", "install", "-g", "pkg"}, true, true, false, {}},
      {{"npm", "install", "--global=true"}, true, false, false, {}},
      {{"pnpm", "remove", "--global", "x"}, false, true, false, {}},
      {{"cargo", "install", "--root", "/opt/x", "ripgrep"}, true, false, false, {}},
      {{"cargo", "install", "ripgrep"}, true, true, false, {}},
      {{"uv", "tool", "install", "ruff"}, true, true, false, {}},
      {{"uv", "pip", "install", "x"}, true, false, false, {}},
      {{"go", "mod", "download"}, true, false, false, {}},
      {{"yarn", "global", "add", "x"}, true, true, false, {}},
      {{"echo", "HTTPS://EXAMPLE.TEST"}, true, false, false, {}},
      {{" Curl ", "localhost"}, true, false, false, {}},
      {{"tee", "/ws/a", "/tmp/b", "-a", "/tmp/b"}, false, false, false, {"/tmp/b", "/tmp/b"}},
      {{"doas", "-u", "root", "mkdir", "/tmp/y"}, false, false, true, {}},
  };
  for (const Case& item : cases) {
    auto finding = finding_in_ws(item.argv);
    // Ends the test on an empty finding, because the lines below dereference it.
    ASSERT_TRUE(finding) << item.argv[0];
    const auto& granted = finding->requested_permissions;
    EXPECT_EQ(granted.network, item.network) << item.argv[0] << " " << item.argv.back();
    EXPECT_EQ(granted.global_install, item.global) << item.argv[0] << " " << item.argv.back();
    EXPECT_EQ(granted.elevated_privilege, item.elevated) << item.argv[0];
    EXPECT_EQ(granted.paths, item.paths) << item.argv[0] << " " << item.argv.back();
    // The flag and the list must agree: a write outside the workspace is reported exactly when at
    // least one outside path was collected.
    EXPECT_EQ(granted.write_outside_workspace, !item.paths.empty());
    EXPECT_FALSE(granted.sensitive_paths);
    EXPECT_EQ(finding->command_fingerprint.size(), 16u);
  }

  // These ask for nothing, so no finding is built at all. ./a/../b resolves to /ws/b, cp only
  // reads /etc/hosts, sed without -i edits no file, and ~x is an ordinary name inside /ws, not a
  // home directory.
  for (const Argv& quiet : std::vector<Argv>{{"ls", "-la"},
                                             {"rm", "./a/../b"},
                                             {"cp", "/etc/hosts", "b"},
                                             {"sed", "s/a/b/", "/tmp/f"},
                                             {"rm", "~x"},
                                             {"npm", "run", "build"},
                                             {"git", "status"},
                                             {}}) {
    // The failure message checks for the empty argv first, since quiet[0] and back() are undefined
    // on an empty vector.
    EXPECT_FALSE(finding_in_ws(quiet)) << (quiet.empty() ? "<empty>" : quiet[0] + " " + quiet.back());
  }
}

TEST(CliPolicyFinding, SummaryRulesAndReasonFollowThePermissionOrder) {
  auto elevated_write = finding_in_ws({"SUDO", "rm", "/tmp/x"});
  ASSERT_TRUE(elevated_write);
  // Several permissions can apply, but reason holds one: the first in the order. Elevation comes
  // before the outside write here, and the global install before the network below.
  EXPECT_EQ(elevated_write->reason, CliEscalationReason::elevated_privilege);
  EXPECT_EQ(elevated_write->permission_summary,
            (std::vector<std::string>{"请求提升权限（sudo/doas）", "将写入工作区外路径: /tmp/x"}));
  EXPECT_EQ(elevated_write->triggered_rules, (std::vector<std::string>{"elevated-privilege", "outside-workspace-write"}));
  // The description is the summary lines joined with a full-width semicolon, while the preview
  // below keeps the command as typed, SUDO included.
  EXPECT_EQ(elevated_write->description, "请求提升权限（sudo/doas）；将写入工作区外路径: /tmp/x");
  EXPECT_EQ(elevated_write->command_preview, "SUDO rm /tmp/x");
  EXPECT_EQ(elevated_write->workspace_root, "/ws");

  auto global = finding_in_ws({"npm", "install", "-g", "pkg"});
  ASSERT_TRUE(global);
  EXPECT_EQ(global->reason, CliEscalationReason::global_install);
  EXPECT_EQ(global->permission_summary, (std::vector<std::string>{"将执行全局安装", "需要网络访问"}));
  EXPECT_EQ(global->triggered_rules, (std::vector<std::string>{"global-install", "network-access"}));

  auto outside = finding_in_ws({"curl", "-o", "/tmp/a", "http://x", "/tmp/b"});
  ASSERT_TRUE(outside);  // curl is no write command: only the network counts
  EXPECT_EQ(outside->reason, CliEscalationReason::network_access);
  auto two_paths = finding_in_ws({"rm", "/tmp/a", "/tmp/b"});
  ASSERT_TRUE(two_paths);
  EXPECT_EQ(two_paths->reason, CliEscalationReason::path_outside_workspace);
  // Both paths share one summary line, separated by a comma and a space, so two paths do not make
  // two rules.
  EXPECT_EQ(two_paths->description, "将写入工作区外路径: /tmp/a, /tmp/b");

  // Without a workspace root no write is judged, the other checks still run.
  const auto request = finding_request({"rm", "/tmp/a"});
  EXPECT_FALSE(build_policy_finding(request, std::nullopt, "/ws"));
  // The elevation alone produces this finding. The path list stays empty although rm names /tmp/a,
  // and workspace_root stays unset instead of falling back to the cwd.
  auto no_root = build_policy_finding(finding_request({"sudo", "rm", "/tmp/a"}), std::nullopt, "/ws");
  ASSERT_TRUE(no_root);
  EXPECT_TRUE(no_root->requested_permissions.paths.empty());
  EXPECT_FALSE(no_root->workspace_root);
}

TEST(CliPolicyFinding, ExplicitInstallLocationsComeFromArgumentsOrVariables) {
  // GOBIN names an explicit location, which drops the global flag but not the finding: it must
  // still exist for another permission, because the result is dereferenced directly.
  EXPECT_FALSE(finding_in_ws({"go", "install", "x"}, {{"GOBIN", "/opt/bin"}})->requested_permissions.global_install);
  // A value of blanks counts as no location, so the install stays global.
  EXPECT_TRUE(finding_in_ws({"go", "install", "x"}, {{"GOBIN", "  "}})->requested_permissions.global_install);
  EXPECT_FALSE(finding_in_ws({"uv", "tool", "install", "ruff"}, {{"UV_TOOL_BIN_DIR", "/b"}})
                   ->requested_permissions.global_install);
  // A location flag without a value exempts nothing.
  EXPECT_TRUE(finding_in_ws({"cargo", "install", "x", "--root"})->requested_permissions.global_install);
  // The location only exempts go, cargo and uv.
  EXPECT_TRUE(finding_in_ws({"npm", "install", "-g", "--prefix", "/opt", "x"})->requested_permissions.global_install);
}

TEST(CliPolicyFinding, FingerprintCoversArgvCwdPermissionsAndAddedVariables) {
  // Without added variables the fingerprint is the first 16 hex digits of the SHA-256 of
  // argv joined with U+001F, the cwd, the four flags and the outside paths.
  EXPECT_EQ(finding_in_ws({"curl", "http://x"})->command_fingerprint, "0e813d5963d93f25");
  EXPECT_EQ(finding_in_ws({"rm", "/tmp/a", "/tmp/b"})->command_fingerprint, "036f205d85d901c5");

  const auto plain = finding_in_ws({"curl", "http://x"})->command_fingerprint;
  // Another workspace that still holds no outside path: same fingerprint.
  EXPECT_EQ(build_policy_finding(finding_request({"curl", "http://x"}), std::filesystem::path("/other"), "/ws")
                ->command_fingerprint,
            plain);
  // Another cwd: another fingerprint.
  EXPECT_NE(build_policy_finding(finding_request({"curl", "http://x"}), std::filesystem::path("/ws"), "/ws/sub")
                ->command_fingerprint,
            plain);
  // Variables the request adds change what runs, so each set has its own fingerprint.
  const auto with_path = finding_in_ws({"curl", "http://x"}, {{"PATH", "/evil/bin"}})->command_fingerprint;
  const auto with_preload = finding_in_ws({"curl", "http://x"}, {{"LD_PRELOAD", "/evil.so"}})->command_fingerprint;
  EXPECT_NE(with_path, plain);
  EXPECT_NE(with_preload, plain);
  EXPECT_NE(with_path, with_preload);
  // The same variables must give the same value again, otherwise a fingerprint could not be
  // matched with an earlier one.
  EXPECT_EQ(finding_in_ws({"curl", "http://x"}, {{"PATH", "/evil/bin"}})->command_fingerprint, with_path);
  // Names and values cannot be shifted into each other.
  EXPECT_NE(finding_in_ws({"curl", "http://x"}, {{"A", "B=C"}})->command_fingerprint,
            finding_in_ws({"curl", "http://x"}, {{"A=B", "C"}})->command_fingerprint);
}

TEST(CliPolicyPaths, NormalizeResolveAndContain) {
  struct Case {
    std::string input, normalized;
  };
  // std::filesystem's lexically_normal cannot stand in here: it turns /../a into /a and keeps the
  // trailing slash of /ws/a/, whereas these cases keep the leading .. and drop the slash.
  for (const Case& item : {Case{"/ws/./a/../b", "/ws/b"}, Case{"/..", "/.."}, Case{"a/../..", ".."},
                           Case{"/ws/a/", "/ws/a"}, Case{"/../a", "/../a"}}) {
    EXPECT_EQ(normalize_path_lexically(item.input).string(), item.normalized) << item.input;
  }
  // The root counts as inside itself. Both sides are normalized and then compared by whole
  // components, so /wsx does not pass as a child of /ws, and /ws/../etc is judged as /etc.
  EXPECT_TRUE(path_within_root("/ws", "/ws"));
  EXPECT_TRUE(path_within_root("/ws/a/../b", "/ws/"));
  EXPECT_FALSE(path_within_root("/wsx", "/ws"));
  EXPECT_FALSE(path_within_root("/ws/../etc", "/ws"));

  testing::TempHome home;
  EXPECT_EQ(resolve_path_candidate("/ws", " ~ "), home.home());
  EXPECT_EQ(resolve_path_candidate("/ws", "~/a/./b"), home.home() / "a" / "b");
  EXPECT_EQ(resolve_path_candidate("/ws", "~x"), std::filesystem::path("/ws/~x"));
  EXPECT_EQ(resolve_path_candidate("/ws", "sub/../f"), std::filesystem::path("/ws/f"));
  // Blank text, flags and URLs are not path candidates and give an empty optional. The scheme
  // matches in either case and after leading blanks.
  for (std::string_view none : {"", "  ", "-rf", " https://x", "HTTP://y"}) {
    EXPECT_FALSE(resolve_path_candidate("/ws", none)) << none;
  }

  // The wrapper is recognised in the first position only, trimmed and without regard to case; just
  // that word is removed, and the bool tells whether it was there.
  EXPECT_EQ(strip_privilege_wrapper({" Sudo ", "-u", "x"}), std::make_pair(Argv{"-u", "x"}, true));
  EXPECT_EQ(strip_privilege_wrapper({"ls", "sudo"}), std::make_pair(Argv{"ls", "sudo"}, false));
  EXPECT_EQ(strip_privilege_wrapper({}), std::make_pair(Argv{}, false));
  // The first element is the program name and is skipped, so a program called install does not
  // count as its own subcommand.
  EXPECT_FALSE(has_subcommand({"install"}, {"install"}));
  EXPECT_TRUE(has_subcommand({"npm", "-D", " INSTALL "}, {"install"}));
  // Unlike has_subcommand, this looks at the first element too.
  EXPECT_TRUE(has_flag({"-i"}));
  EXPECT_FALSE(has_flag({"sed", "-I", "--in-place=.bak"}));
}

}  // namespace
}  // namespace vantor::cli_runtime::policy
