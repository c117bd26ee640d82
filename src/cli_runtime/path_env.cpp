#include "cli_runtime/path_env.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "platform/dirs.h"
#include "platform/process.h"

extern char** environ;

namespace vantor::cli_runtime::path_env {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPathPreviewEntries = 12;

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// This process's environment; names and values that are not UTF-8 are decoded lossily.
Variables process_environment() {
  Variables variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    variables[utf8_lossy(text.substr(0, equals))] = utf8_lossy(text.substr(equals + 1));
  }
  return variables;
}

// SHELL when set and not blank (used unchanged), else the account's login shell, else
// the POSIX shell every system has.
std::string choose_shell() {
  if (const char* shell = std::getenv("SHELL"); shell != nullptr && !is_blank(shell)) return shell;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_shell != nullptr &&
                                                     !is_blank(entry->pw_shell)) {
    return entry->pw_shell;
  }
  return "/bin/sh";
}

std::string exit_status_text(const platform::process::ExitStatus& status) {
  if (status.signal == 0) return fmt::format("exit status: {}", status.code);
  const char* name = ::sigabbrev_np(status.signal);
  if (name == nullptr) return fmt::format("signal: {}", status.signal);
  return fmt::format("signal: {} (SIG{})", status.signal, name);
}

// KEY=VALUE lines of `env`; blank lines, lines without "=" and blank names are skipped,
// and a later line wins over an earlier one of the same name.
Variables parse_env_lines(std::string_view text) {
  Variables variables;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, equals);
    if (is_blank(name)) continue;
    variables[std::string(name)] = std::string(line.substr(equals + 1));
  }
  return variables;
}

const std::string* present_value(const Variables& variables, const char* name) {
  const auto found = variables.find(name);
  if (found == variables.end() || is_blank(found->second)) return nullptr;
  return &found->second;
}

// The bin folders of the installed nvm node versions, the highest name first (names
// in descending byte order).
std::vector<fs::path> nvm_version_bins(const fs::path& home) {
  std::vector<fs::path> versions;
  std::error_code error;
  fs::directory_iterator entries(home / ".nvm" / "versions" / "node", error);
  if (error) return {};
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    versions.push_back(it->path());
  }
  std::sort(versions.begin(), versions.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() > b.filename().native(); });
  for (auto& version : versions) version /= "bin";
  return versions;
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

Json CliHostShellSnapshot::metadata_value() const {
  return Json{{"error", error ? Json(*error) : Json()},
              {"fallbackUsed", fallback_used},
              {"loginShellLoaded", login_shell_loaded},
              {"path", shell_path ? Json(*shell_path) : Json()}};
}

Json CliEffectiveEnvironment::metadata_value() const {
  return Json{{"effectivePathPreview", effective_path_preview},
              {"environmentId", environment_id ? Json(*environment_id) : Json()},
              {"fallbackUsed", fallback_used},
              {"hostPathEntriesCount", host_path_entries_count},
              {"hostShell", host_shell ? Json(*host_shell) : Json()},
              {"loginShellLoaded", login_shell_loaded}};
}

CliHostShellSnapshot load_host_shell_snapshot(std::chrono::milliseconds wait_limit) {
  CliHostShellSnapshot snapshot;
  snapshot.env = process_environment();
  const std::string shell = choose_shell();
  snapshot.shell_path = shell;

  platform::process::ProcessOptions options;
  options.argv = {shell, "-l", "-c", "env"};
  options.timeout = wait_limit;
  auto output = platform::process::run_process(options);
  if (!output) {
    snapshot.error = output.error().message();
  } else if (output->timed_out) {
    snapshot.error = fmt::format("host shell env timed out after {} ms", wait_limit.count());
  } else if (!output->status.success()) {
    snapshot.error = "host shell env exited with status " + exit_status_text(output->status);
  }
  if (snapshot.error) {
    snapshot.fallback_used = true;
    return snapshot;
  }
  for (auto& [name, value] : parse_env_lines(utf8_lossy(output->stdout_text))) snapshot.env[name] = std::move(value);
  snapshot.login_shell_loaded = true;
  return snapshot;
}

std::vector<std::string> env_path_entries(const Variables& variables) {
  std::vector<std::string> entries;
  const auto found = variables.find("PATH");
  if (found == variables.end()) return entries;
  std::string_view rest = found->second;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view piece = trim_text(rest.substr(0, colon));
    if (!piece.empty()) entries.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return entries;
}

void push_unique_path(std::vector<std::string>& entries, std::string entry) {
  if (is_blank(entry)) return;
  if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return;
  entries.push_back(std::move(entry));
}

std::vector<std::string> discover_extra_bin_paths_with_env(const Variables& variables) {
  std::vector<fs::path> candidates{"/opt/homebrew/bin", "/usr/local/bin"};
  const fs::path home = platform::dirs::home_dir();
  if (!home.empty()) {
    for (const auto* folder : {".local", ".cargo", ".npm-global", ".bun", ".deno", "go"}) {
      candidates.push_back(home / folder / "bin");
    }
    if (const auto* nvm_bin = present_value(variables, "NVM_BIN")) candidates.emplace_back(*nvm_bin);
    for (auto& version_bin : nvm_version_bins(home)) candidates.push_back(std::move(version_bin));
    if (const auto* volta = present_value(variables, "VOLTA_HOME")) {
      candidates.push_back(fs::path(*volta) / "bin");
    } else {
      candidates.push_back(home / ".volta" / "bin");
    }
    if (const auto* fnm = present_value(variables, "FNM_MULTISHELL_PATH")) candidates.push_back(fs::path(*fnm) / "bin");
    candidates.push_back(home / ".asdf" / "shims");
  }
  std::vector<std::string> found;
  for (const auto& candidate : candidates) {
    if (path_exists(candidate)) push_unique_path(found, path_text(candidate));
  }
  return found;
}

Variables merge_execution_env(const Variables& base, const types::CliEnvironmentRecord& environment,
                              const std::optional<Variables>& extra) {
  Variables merged = base;
  std::vector<std::string> path;
  for (const auto& entry : environment.path_entries) push_unique_path(path, entry);
  for (auto& folder : discover_extra_bin_paths_with_env(base)) push_unique_path(path, std::move(folder));
  if (const auto found = base.find("PATH"); found != base.end()) {
    // The base's own pieces go in untrimmed; blank ones are dropped by the rule.
    std::string_view rest = found->second;
    while (true) {
      const auto colon = rest.find(':');
      push_unique_path(path, std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::string joined;
  for (const auto& entry : path) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  merged["PATH"] = std::move(joined);
  merged["VANTOR_CLI_ENVIRONMENT_ID"] = environment.id;
  merged["VANTOR_CLI_ENVIRONMENT_ROOT"] = environment.root_path;
  if (extra) {
    for (const auto& [name, value] : *extra) merged[name] = value;
  }
  return merged;
}

CliEffectiveEnvironment build_effective_environment(const CliHostShellSnapshot& snapshot,
                                                    const types::CliEnvironmentRecord* environment,
                                                    const std::optional<Variables>& extra) {
  CliEffectiveEnvironment effective;
  if (environment != nullptr) {
    effective.env = merge_execution_env(snapshot.env, *environment, extra);
    effective.environment_id = environment->id;
  } else {
    effective.env = snapshot.env;
    if (extra) {
      for (const auto& [name, value] : *extra) effective.env[name] = value;
    }
  }
  effective.host_path_entries_count = env_path_entries(snapshot.env).size();
  auto entries = env_path_entries(effective.env);
  if (entries.size() > kPathPreviewEntries) entries.resize(kPathPreviewEntries);
  effective.effective_path_preview = std::move(entries);
  effective.host_shell = snapshot.shell_path;
  effective.login_shell_loaded = snapshot.login_shell_loaded;
  effective.fallback_used = snapshot.fallback_used;
  return effective;
}

Variables command_environment(const Variables& effective, const Variables& configured) {
  static constexpr std::string_view kPassed[] = {"PATH", "HOME", "USER", "LOGNAME", "SHELL", "TERM", "COLORTERM",
                                                 "TZ", "LANG", "LANGUAGE", "VANTOR_CLI_ENVIRONMENT_ID",
                                                 "VANTOR_CLI_ENVIRONMENT_ROOT"};
  Variables variables;
  for (const auto& [name, value] : effective) {
    const bool passed = name.starts_with("LC_") ||
                        std::find(std::begin(kPassed), std::end(kPassed), name) != std::end(kPassed);
    if (passed) variables[name] = value;
  }
  for (const auto& [name, value] : configured) variables[name] = value;
  return variables;
}

Variables process_command_environment() { return command_environment(process_environment(), {}); }

std::vector<std::string> default_environment_path_entries(const fs::path& root) {
  std::vector<std::string> entries;
  push_unique_path(entries, path_text(root / "bin"));
  push_unique_path(entries, path_text(root / "node_modules" / ".bin"));
  return entries;
}

}  // namespace vantor::cli_runtime::path_env
