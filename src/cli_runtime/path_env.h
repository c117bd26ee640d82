#pragma once

#include <filesystem>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "cli_runtime/types/environment_records.h"

namespace vantor::cli_runtime::path_env {

// The environment of the user's login shell, or of this process when the shell failed.
struct CliHostShellSnapshot {
  std::map<std::string, std::string> variables;
  std::string path;        // the PATH variable of `variables`, empty when unset
  std::string shell_path;  // the shell that was run
  bool loaded = false;     // the login shell answered
  bool fallback_used = false;
  std::optional<std::string> error;

  // {"error", "fallbackUsed", "loginShellLoaded", "path"}
  Json metadata_value() const;
};

// The variables a command runs with and the PATH entries derived from them.
struct CliEffectiveEnvironment {
  std::optional<std::string> environment_id;
  std::string host_shell;
  bool login_shell_loaded = false;
  bool fallback_used = false;
  std::size_t host_path_entries_count = 0;
  std::map<std::string, std::string> variables;
  std::vector<std::string> path_entries;  // ordered, without repeats

  // {"effectivePathPreview", "environmentId", "fallbackUsed", "hostPathEntriesCount",
  // "hostShell", "loginShellLoaded"}
  Json metadata_value() const;
};

// Runs "$SHELL -l -c env" ("/bin/zsh" when SHELL is unset) and reads its KEY=VALUE
// lines; when the shell fails, the snapshot holds this process's environment and the
// error ("host shell env exited with status N"). Never fails.
CliHostShellSnapshot load_host_shell_snapshot();

// The snapshot's variables with `extra` set over them (PATH included). An environment
// record puts its own PATH entries in front. Never fails.
CliEffectiveEnvironment build_effective_environment(
    const CliHostShellSnapshot& snapshot, const types::CliEnvironmentRecord* environment,
    const std::optional<std::map<std::string, std::string>>& extra);

// The managed environment's folders in front of the base PATH, then the extra bin
// folders, then the base variables' own PATH entries, with `extra` set over all.
std::map<std::string, std::string> merge_execution_env(const std::map<std::string, std::string>& base,
                                                       const types::CliEnvironmentRecord& environment,
                                                       const std::optional<std::map<std::string, std::string>>& extra);
// The per-user tool folders (version managers, language bin folders) that exist.
std::vector<std::string> discover_extra_bin_paths_with_env(const std::map<std::string, std::string>& variables);
// The PATH value of the variables split at ":" (blank pieces dropped).
std::vector<std::string> env_path_entries(const std::map<std::string, std::string>& variables);
// Appends the entry unless it is blank or already listed (byte for byte).
void push_unique_path(std::vector<std::string>& entries, std::string entry);
// root/bin and root/node_modules/.bin, whether they exist or not.
std::vector<std::string> default_environment_path_entries(const std::filesystem::path& root);

}  // namespace vantor::cli_runtime::path_env
