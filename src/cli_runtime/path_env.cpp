#include "cli_runtime/path_env.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"

extern char** environ;

namespace vantor::cli_runtime::path_env {
namespace {

// A login shell that hangs on its profile must not hold up a server start for long.
constexpr std::chrono::milliseconds kHostShellTimeout{10000};
constexpr std::size_t kPathPreviewEntries = 8;

std::map<std::string, std::string> process_environment() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  return variables;
}

std::map<std::string, std::string> parse_env_lines(std::string_view text) {
  std::map<std::string, std::string> variables;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    variables[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  return variables;
}

std::vector<std::string> split_path_entries(std::string_view path) {
  std::vector<std::string> entries;
  std::set<std::string, std::less<>> seen;
  while (true) {
    const auto colon = path.find(':');
    std::string_view entry = path.substr(0, colon);
    if (!entry.empty() && !seen.contains(entry)) {
      seen.emplace(entry);
      entries.emplace_back(entry);
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return entries;
}

}  // namespace

Json CliHostShellSnapshot::metadata_value() const {
  return Json{{"error", error ? Json(*error) : Json()},
              {"fallbackUsed", fallback_used},
              {"loginShellLoaded", loaded},
              {"path", path}};
}

Json CliEffectiveEnvironment::metadata_value() const {
  std::vector<std::string> preview(
      path_entries.begin(),
      path_entries.begin() + static_cast<std::ptrdiff_t>(std::min(path_entries.size(), kPathPreviewEntries)));
  return Json{{"effectivePathPreview", preview},
              {"environmentId", environment_id ? Json(*environment_id) : Json()},
              {"fallbackUsed", fallback_used},
              {"hostPathEntriesCount", host_path_entries_count},
              {"hostShell", host_shell},
              {"loginShellLoaded", login_shell_loaded}};
}

CliHostShellSnapshot load_host_shell_snapshot() {
  CliHostShellSnapshot snapshot;
  const char* shell = std::getenv("SHELL");
  snapshot.shell_path = shell != nullptr && *shell != '\0' ? shell : "/bin/zsh";
  platform::process::ProcessOptions options;
  options.argv = {snapshot.shell_path, "-l", "-c", "env"};
  options.timeout = kHostShellTimeout;
  auto output = platform::process::run_process(options);
  if (output && !output->timed_out && output->status.success()) {
    snapshot.variables = parse_env_lines(output->stdout_text);
    snapshot.loaded = true;
  } else {
    if (!output) {
      snapshot.error = output.error();
    } else if (output->timed_out) {
      snapshot.error = "host shell env timed out";
    } else {
      snapshot.error = fmt::format("host shell env exited with status {}", output->status.code);
    }
    snapshot.variables = process_environment();
    snapshot.fallback_used = true;
  }
  if (auto path = snapshot.variables.find("PATH"); path != snapshot.variables.end()) {
    snapshot.path = path->second;
  }
  return snapshot;
}

CliEffectiveEnvironment build_effective_environment(
    const CliHostShellSnapshot& snapshot, const types::CliEnvironmentRecord* environment,
    const std::optional<std::map<std::string, std::string>>& extra) {
  CliEffectiveEnvironment effective;
  effective.host_shell = snapshot.shell_path;
  effective.login_shell_loaded = snapshot.loaded;
  effective.fallback_used = snapshot.fallback_used;
  effective.host_path_entries_count = split_path_entries(snapshot.path).size();
  effective.variables = snapshot.variables;
  if (extra) {
    for (const auto& [name, value] : *extra) effective.variables[name] = value;
  }
  std::string path = effective.variables.contains("PATH") ? effective.variables["PATH"] : "";
  if (environment != nullptr) {
    effective.environment_id = environment->id;
    std::string front;
    for (const std::string& entry : environment->path_entries) front += entry + ":";
    path = front + path;
  }
  effective.path_entries = split_path_entries(path);
  if (!effective.path_entries.empty() || effective.variables.contains("PATH")) {
    std::string joined;
    for (const std::string& entry : effective.path_entries) {
      if (!joined.empty()) joined += ':';
      joined += entry;
    }
    effective.variables["PATH"] = joined;
  }
  return effective;
}

// Filled in with the effective environment.
std::map<std::string, std::string> merge_execution_env(const std::map<std::string, std::string>& base,
                                                       const types::CliEnvironmentRecord&,
                                                       const std::optional<std::map<std::string, std::string>>&) {
  return base;
}
std::vector<std::string> discover_extra_bin_paths_with_env(const std::map<std::string, std::string>&) { return {}; }
std::vector<std::string> env_path_entries(const std::map<std::string, std::string>& variables) {
  auto path = variables.find("PATH");
  return path == variables.end() ? std::vector<std::string>{} : split_path_entries(path->second);
}
void push_unique_path(std::vector<std::string>& entries, std::string entry) {
  if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
}
std::vector<std::string> default_environment_path_entries(const std::filesystem::path& root) {
  return {(root / "bin").string(), (root / "node_modules" / ".bin").string()};
}

}  // namespace vantor::cli_runtime::path_env
