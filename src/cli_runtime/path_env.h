#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "cli_runtime/types/environment_records.h"

// The environment command-line programs start with: the user's login-shell variables
// (or this process's own when the shell fails), the extra per-user bin folders, and a
// managed environment's folders and variables merged over them. Nothing is cached.
namespace vantor::cli_runtime::path_env {

using Variables = std::map<std::string, std::string>;

// The environment of the user's login shell, or of this process when the shell failed.
// Exactly one of `login_shell_loaded` and `fallback_used` is true; `error` is set
// exactly when the fallback was used.
struct CliHostShellSnapshot {
  std::optional<std::string> shell_path;  // the shell that was run
  std::optional<std::string> error;
  Variables env;
  bool login_shell_loaded = false;
  bool fallback_used = false;

  // {"error", "fallbackUsed", "loginShellLoaded", "path"}; "path" is the shell program.
  Json metadata_value() const;
};

// The variables a child process starts with, and the facts behind them.
struct CliEffectiveEnvironment {
  std::vector<std::string> effective_path_preview;  // the first 12 PATH entries of `env`
  std::optional<std::string> environment_id;
  std::optional<std::string> host_shell;
  Variables env;
  std::size_t host_path_entries_count = 0;  // PATH entries of the snapshot, before merging
  bool login_shell_loaded = false;
  bool fallback_used = false;

  // {"effectivePathPreview", "environmentId", "fallbackUsed", "hostPathEntriesCount",
  // "hostShell", "loginShellLoaded"}
  Json metadata_value() const;
};

// How long the login shell may take to print its environment. A profile that blocks
// (waits for input, a network mount) must not hold up every command and server start.
inline constexpr std::chrono::milliseconds kHostShellWaitLimit{10000};

// Runs "$SHELL -l -c env" (the account's shell from the password database when SHELL
// is blank, then "/bin/sh") with empty input, and lays its KEY=VALUE lines over this
// process's environment. When the shell cannot start, fails, or outlasts `wait_limit`
// (its process group is then killed), the snapshot holds this process's environment
// and the reason. Never fails.
CliHostShellSnapshot load_host_shell_snapshot(std::chrono::milliseconds wait_limit = kHostShellWaitLimit);

// With an environment record: `merge_execution_env` of the snapshot. Without one: the
// snapshot's variables with `extra` set over them, PATH left as it is.
CliEffectiveEnvironment build_effective_environment(const CliHostShellSnapshot& snapshot,
                                                    const types::CliEnvironmentRecord* environment,
                                                    const std::optional<Variables>& extra);

// PATH: the record's entries, then the extra bin folders that exist, then the base
// PATH's own pieces, each once; the two VANTOR_CLI_ENVIRONMENT_* variables name the
// record; `extra` is set over everything, PATH included.
Variables merge_execution_env(const Variables& base, const types::CliEnvironmentRecord& environment,
                              const std::optional<Variables>& extra);

// The variables a command is started with: of `effective`, only the ones every program
// may see (PATH, HOME, the user and shell names, the terminal, the locale and time
// zone, and the two VANTOR_CLI_ENVIRONMENT_* variables), then `configured` (what the
// caller set for this command) over them. The rest of this program's and the login
// shell's environment (API keys, tokens, passwords) never reaches a command.
Variables command_environment(const Variables& effective, const Variables& configured);
// command_environment of this program's own environment, for the commands it starts
// for itself.
Variables process_command_environment();

// The per-user and package-manager bin folders (Homebrew, ~/.local, cargo, npm, bun,
// deno, go, nvm, volta, fnm, asdf) that exist, each once, in a fixed order.
std::vector<std::string> discover_extra_bin_paths_with_env(const Variables& variables);

// The PATH value split at ":", each piece trimmed, empty pieces dropped; repeats stay.
std::vector<std::string> env_path_entries(const Variables& variables);

// Appends the entry unless it is blank or already listed (byte for byte).
void push_unique_path(std::vector<std::string>& entries, std::string entry);

// root/bin and root/node_modules/.bin, whether they exist or not.
std::vector<std::string> default_environment_path_entries(const std::filesystem::path& root);

}  // namespace vantor::cli_runtime::path_env
