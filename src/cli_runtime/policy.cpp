#include "cli_runtime/policy.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text_helpers.h"
#include "cli_runtime/runtime_resolver.h"
#include "job_definitions/task_policy.h"
#include "platform/dirs.h"
#include "state/app_state.h"

namespace vantor::cli_runtime::policy {

namespace fs = std::filesystem;
using types::CliEscalationReason;
using types::CliPermissionGrantSet;

namespace {

// Trimmed and ASCII-lowered: how command names and subcommands are compared.
std::string folded(std::string_view word) { return ascii_lower(trim_text(word)); }

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_flag_argument(std::string_view argument) { return trim_text(argument).starts_with('-'); }

// Two neighbouring arguments, trimmed, equal to the two words in any ASCII case.
bool has_pair(const std::vector<std::string>& argv, std::string_view first, std::string_view second) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (equals_ignore_ascii_case(trim_text(argv[i]), first) &&
        equals_ignore_ascii_case(trim_text(argv[i + 1]), second)) {
      return true;
    }
  }
  return false;
}

bool has_exact_argument(const std::vector<std::string>& argv, std::initializer_list<std::string_view> words) {
  return std::any_of(argv.begin() + (argv.empty() ? 0 : 1), argv.end(),
                     [&](const std::string& argument) { return is_one_of(trim_text(argument), words); });
}

bool second_word_is(const std::vector<std::string>& argv, std::string_view word) {
  return argv.size() > 1 && folded(argv[1]) == word;
}

// "--root", "--prefix" or "--dir" followed by a non-blank value anywhere in the full
// vector, or an install folder variable the request sets: the install does not land in
// the user's global tool folders.
bool has_explicit_install_location(const types::CliExecuteRequest& request) {
  const auto& argv = request.argv;
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (is_one_of(trim_text(argv[i]), {"--root", "--prefix", "--dir"}) && !is_blank(argv[i + 1])) return true;
  }
  for (std::string_view key : {"GOBIN", "UV_TOOL_DIR", "UV_TOOL_BIN_DIR"}) {
    auto found = request.env.find(std::string(key));
    if (found != request.env.end() && !is_blank(found->second)) return true;
  }
  return false;
}

// The arguments a command writes to, by the command's name.
std::vector<std::string> write_candidates(const std::vector<std::string>& argv, std::string_view command) {
  std::vector<std::string> non_flags;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (!is_flag_argument(argv[i])) non_flags.push_back(argv[i]);
  }
  if (is_one_of(command, {"rm", "tee", "touch", "mkdir", "rmdir", "chmod", "chown", "mktemp", "truncate"})) {
    return non_flags;
  }
  const bool last_is_target = is_one_of(command, {"cp", "mv", "ln", "install"}) || (command == "sed" && has_flag(argv));
  if (last_is_target) {
    if (non_flags.empty()) return {};
    return {non_flags.back()};
  }
  if (command == "git" && second_word_is(argv, "clone")) {
    for (auto it = non_flags.rbegin(); it != non_flags.rend(); ++it) {
      if (!is_url_like(*it)) return {*it};
    }
  }
  return {};
}

bool needs_network(const std::vector<std::string>& argv, std::string_view command) {
  if (std::any_of(argv.begin(), argv.end(), [](const std::string& argument) { return is_url_like(argument); })) {
    return true;
  }
  if (is_one_of(command, {"gh", "curl", "wget"})) return true;
  if (command == "git") return has_subcommand(argv, {"clone", "fetch", "pull", "push", "ls-remote"});
  if (command == "npm") return has_subcommand(argv, {"install", "add", "update", "publish", "view", "search"});
  if (command == "pnpm") return has_subcommand(argv, {"install", "add", "update", "publish", "view", "dlx"});
  if (command == "yarn") return has_subcommand(argv, {"install", "add", "up", "upgrade", "dlx"});
  if (command == "pip" || command == "pip3") return has_subcommand(argv, {"install", "download"});
  if (command == "cargo") return has_subcommand(argv, {"install", "search", "publish", "update"});
  if (command == "go") return has_subcommand(argv, {"get", "install"}) || has_pair(argv, "mod", "download");
  if (command == "uv") {
    return has_subcommand(argv, {"add", "sync"}) || has_pair(argv, "tool", "install") ||
           has_pair(argv, "pip", "install");
  }
  return false;
}

bool is_global_install(const std::vector<std::string>& argv, std::string_view command,
                       bool explicit_install_location) {
  if (argv.empty()) return false;
  if (command == "npm" || command == "pnpm") {
    return has_subcommand(argv, {"install", "add", "update", "remove", "uninstall"}) &&
           has_exact_argument(argv, {"-g", "--global"});
  }
  if (command == "yarn") return second_word_is(argv, "global") && has_subcommand(argv, {"add", "remove", "upgrade"});
  if (command == "go" || command == "cargo") return second_word_is(argv, "install") && !explicit_install_location;
  if (command == "uv") return has_pair(argv, "tool", "install") && !explicit_install_location;
  return false;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

std::string command_fingerprint(const types::CliExecuteRequest& request, const fs::path& cwd,
                                const CliPermissionGrantSet& permissions) {
  std::string identity = join(request.argv, "\x1f");
  identity += utf8_lossy(cwd.native());
  for (bool flag : {permissions.network, permissions.write_outside_workspace, permissions.global_install,
                    permissions.elevated_privilege}) {
    identity += flag ? '1' : '0';
  }
  for (const std::string& path : permissions.paths) identity += path;
  // The variables a request adds change what the same argv runs (PATH, LD_PRELOAD), so
  // they are part of what an approval covers. Each name and value is written with its
  // length, so no choice of texts can make two different sets read alike; a request
  // without variables keeps the fingerprint it always had.
  if (!request.env.empty()) {
    identity += "\x1e" "env";
    for (const auto& [name, value] : request.env) {
      identity += fmt::format("{}:{}={}:{}", name.size(), name, value.size(), value);
    }
  }
  return job_definitions::task_policy::hash_text(identity).substr(0, 16);
}

}  // namespace

std::pair<std::vector<std::string>, bool> strip_privilege_wrapper(const std::vector<std::string>& argv) {
  if (!argv.empty() && is_one_of(folded(argv.front()), {"sudo", "su", "doas"})) {
    return {std::vector<std::string>(argv.begin() + 1, argv.end()), true};
  }
  return {argv, false};
}

bool is_url_like(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  return starts_with_ignore_ascii_case(trimmed, "http://") || starts_with_ignore_ascii_case(trimmed, "https://");
}

bool has_subcommand(const std::vector<std::string>& argv, const std::vector<std::string_view>& words) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (std::find(words.begin(), words.end(), folded(argv[i])) != words.end()) return true;
  }
  return false;
}

bool has_flag(const std::vector<std::string>& argv) {
  return std::any_of(argv.begin(), argv.end(),
                     [](const std::string& argument) { return is_one_of(trim_text(argument), {"-i", "--in-place"}); });
}

fs::path normalize_path_lexically(const fs::path& path) {
  bool rooted = false;
  std::vector<fs::path> kept;
  for (const fs::path& component : path) {
    const auto& text = component.native();
    if (component.has_root_directory() && component == component.root_directory()) {
      rooted = true;
      kept.clear();
    } else if (text.empty() || text == ".") {
      continue;
    } else if (text == "..") {
      if (kept.empty()) {
        kept.push_back(component);
      } else {
        kept.pop_back();
      }
    } else {
      kept.push_back(component);
    }
  }
  fs::path normalized = rooted ? fs::path("/") : fs::path();
  for (const fs::path& component : kept) normalized /= component;
  return normalized;
}

bool path_within_root(const fs::path& path, const fs::path& root) {
  const fs::path normalized_path = normalize_path_lexically(path);
  const fs::path normalized_root = normalize_path_lexically(root);
  auto path_it = normalized_path.begin();
  for (const fs::path& component : normalized_root) {
    if (path_it == normalized_path.end() || *path_it != component) return false;
    ++path_it;
  }
  return true;
}

std::optional<fs::path> resolve_path_candidate(const fs::path& cwd, std::string_view candidate) {
  const std::string_view text = trim_text(candidate);
  if (text.empty() || text.starts_with('-') || is_url_like(text)) return std::nullopt;
  fs::path resolved;
  const fs::path home = platform::dirs::home_dir();
  if (text == "~" && !home.empty()) {
    resolved = home;
  } else if (text.starts_with("~/") && !home.empty()) {
    resolved = home / fs::path(std::string(text.substr(2)));
  } else {
    resolved = fs::path(std::string(text));
  }
  if (!resolved.is_absolute()) resolved = cwd / resolved;
  return normalize_path_lexically(resolved);
}

std::optional<CliPolicyFinding> build_policy_finding(const types::CliExecuteRequest& request,
                                                     const std::optional<fs::path>& workspace_root,
                                                     const fs::path& cwd) {
  const auto [argv, elevated] = strip_privilege_wrapper(request.argv);
  const std::string command = argv.empty() ? std::string() : folded(argv.front());

  CliPermissionGrantSet permissions;
  permissions.elevated_privilege = elevated;
  if (workspace_root && !argv.empty()) {
    for (const std::string& candidate : write_candidates(argv, command)) {
      auto resolved = resolve_path_candidate(cwd, candidate);
      if (resolved && !path_within_root(*resolved, *workspace_root)) {
        permissions.paths.push_back(utf8_lossy(resolved->native()));
      }
    }
  }
  permissions.write_outside_workspace = !permissions.paths.empty();
  permissions.network = needs_network(argv, command);
  permissions.global_install = is_global_install(argv, command, has_explicit_install_location(request));
  if (!permissions.network && !permissions.write_outside_workspace && !permissions.global_install &&
      !permissions.elevated_privilege) {
    return std::nullopt;
  }

  CliPolicyFinding finding;
  finding.command_preview = join(request.argv, " ");
  finding.command_fingerprint = command_fingerprint(request, cwd, permissions);
  if (permissions.elevated_privilege) {
    finding.permission_summary.push_back("请求提升权限（sudo/doas）");
    finding.triggered_rules.push_back("elevated-privilege");
  }
  if (permissions.global_install) {
    finding.permission_summary.push_back("将执行全局安装");
    finding.triggered_rules.push_back("global-install");
  }
  if (permissions.network) {
    finding.permission_summary.push_back("需要网络访问");
    finding.triggered_rules.push_back("network-access");
  }
  if (permissions.write_outside_workspace) {
    finding.permission_summary.push_back("将写入工作区外路径: " + join(permissions.paths, ", "));
    finding.triggered_rules.push_back("outside-workspace-write");
  }
  finding.description = join(finding.permission_summary, "；");
  if (workspace_root) finding.workspace_root = utf8_lossy(workspace_root->native());
  finding.reason = permissions.elevated_privilege        ? CliEscalationReason::elevated_privilege
                   : permissions.global_install          ? CliEscalationReason::global_install
                   : permissions.write_outside_workspace ? CliEscalationReason::path_outside_workspace
                                                         : CliEscalationReason::network_access;
  finding.requested_permissions = std::move(permissions);
  return finding;
}

std::optional<fs::path> active_policy_workspace_root(const AppState& state,
                                                     const types::CliEnvironmentRecord& environment) {
  if (environment.workspace_root) return fs::path(*environment.workspace_root);
  // Only the settings are read under the store lock; the folder is worked out (and its
  // standard sub-folders made) after the lock is released.
  auto folder = runtime_resolver::active_space_workspace_root(state);
  if (!folder) return std::nullopt;
  return *folder;
}

CliPermissionGrantSet collect_cli_requested_permissions(const AppState& state, const types::CliExecuteRequest& request,
                                                        const types::CliEnvironmentRecord& environment,
                                                        const fs::path& cwd) {
  auto finding = build_policy_finding(request, active_policy_workspace_root(state, environment), cwd);
  return finding ? std::move(finding->requested_permissions) : CliPermissionGrantSet{};
}

}  // namespace vantor::cli_runtime::policy
