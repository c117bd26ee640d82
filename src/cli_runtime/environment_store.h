#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli_runtime/path_env.h"
#include "cli_runtime/types/environment_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The managed environments commands run in, kept in the store list "cliEnvironments"
// and as folders under "cli-runtime/environments" beside the store file.
namespace vantor::cli_runtime::environment_store {

// The environment of the scope, created with its folders ("bin", "node_modules/.bin")
// when missing and refreshed otherwise: its runtimes are detected again on the PATH it
// gives and it keeps its creation time, installed tools and other metadata entries.
// Ids: "cli-env-app-global", "cli-env-workspace-" and the first 16 hex digits of the
// SHA-256 of the workspace folder's text, "cli-env-task-" and the task id's slug. The
// workspace scope needs a workspace root, the task scope a task id. The runtimes are
// detected with `host_shell` when one is given (the snapshot the caller's request took
// for itself, so one request runs the login shell once), else with a fresh snapshot.
Result<types::CliEnvironmentRecord> ensure_environment_record(
    AppState& state, types::CliEnvironmentScope scope, const std::optional<std::string>& workspace_root,
    const std::optional<std::string>& task_id, const path_env::CliHostShellSnapshot* host_shell = nullptr);

// Replaces the record with the same id in place or appends it, then sorts by id.
types::CliEnvironmentRecord upsert_environment_record(std::vector<types::CliEnvironmentRecord>& records,
                                                      types::CliEnvironmentRecord record);

// Adds the trimmed tool id to the environment's installed tools (kept sorted, without
// repeats) and marks the environment updated; nothing for a blank id or an unknown
// environment.
Result<std::optional<types::CliEnvironmentRecord>> add_installed_tool_to_environment(AppState& state,
                                                                                    std::string_view environment_id,
                                                                                    std::string_view tool_id);
// The environment's "bin" folder as text; no file-system access.
std::string environment_bin_dir(const types::CliEnvironmentRecord& environment);

}  // namespace vantor::cli_runtime::environment_store
