#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli_runtime/types/environment_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The managed environments commands run in, kept in the store list "cliEnvironments"
// and as folders under "cli-runtime/environments" beside the store file.
namespace vantor::cli_runtime::environment_store {

// The environment of the scope, created with its folders ("bin", "node_modules/.bin")
// when missing and refreshed otherwise (it keeps its creation time, installed tools and
// extra metadata). Only the app-global scope is served so far; the workspace and task
// scopes answer that they are not available.
Result<types::CliEnvironmentRecord> ensure_environment_record(AppState& state,
                                                              types::CliEnvironmentScope scope,
                                                              const std::optional<std::string>& workspace_root,
                                                              const std::optional<std::string>& task_id);

// Replaces the record with the same id in place or appends it, then sorts by id.
types::CliEnvironmentRecord upsert_environment_record(std::vector<types::CliEnvironmentRecord>& records,
                                                      types::CliEnvironmentRecord record);

// Adds the trimmed tool name to the environment's installed tools; nothing for a blank
// name or an unknown environment.
Result<std::optional<types::CliEnvironmentRecord>> add_installed_tool_to_environment(AppState& state,
                                                                                    std::string_view environment_id,
                                                                                    std::string_view tool_name);
// The environment's "bin" folder as text; no file-system access.
std::string environment_bin_dir(const types::CliEnvironmentRecord& environment);

}  // namespace vantor::cli_runtime::environment_store
