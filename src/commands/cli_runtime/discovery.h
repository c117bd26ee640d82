#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/detector.h"
#include "cli_runtime/path_env.h"
#include "cli_runtime/types/enums.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/tool_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Finding command-line tools for the channel: one named command across the managed
// environments and the host PATH, or every command those PATHs offer, each record made
// to agree with what the store already knows of the tool. Nothing here writes the
// store; a caller that keeps a record stores it itself.
namespace vantor::commands::cli_runtime {

// Copies of every stored environment, in stored order.
Result<std::vector<vantor::cli_runtime::types::CliEnvironmentRecord>> list_cli_environments(const AppState& state);
// A copy of the first stored environment whose id is exactly `environment_id`.
Result<std::optional<vantor::cli_runtime::types::CliEnvironmentRecord>> find_cli_environment(
    const AppState& state, std::string_view environment_id);

// The source of a tool that lives in an environment of the scope: workspace_managed for
// a workspace environment, app_managed otherwise.
vantor::cli_runtime::types::CliToolSource environment_tool_source(vantor::cli_runtime::types::CliEnvironmentScope scope);

// The members of `existing` with those of `patch` set over them; only objects count.
// Nothing when no member is left.
std::optional<Json> merge_tool_metadata(const std::optional<Json>& existing, std::optional<Json> patch);

// The tool with "hostShell" and "effectiveEnvironment" summaries merged into its metadata.
vantor::cli_runtime::types::CliToolRecord attach_effective_environment_metadata(
    vantor::cli_runtime::types::CliToolRecord tool, const vantor::cli_runtime::path_env::CliHostShellSnapshot& host,
    const vantor::cli_runtime::path_env::CliEffectiveEnvironment& effective);

// A freshly detected record combined with the stored record of the tool (stored install
// details and names fill gaps; the detection's findings win), then with the environment
// it lives in and then with its help-derived manifest.
vantor::cli_runtime::types::CliToolRecord merge_detected_tool_with_stored(
    vantor::cli_runtime::types::CliToolRecord detected,
    const std::optional<vantor::cli_runtime::types::CliToolRecord>& stored,
    const std::optional<vantor::cli_runtime::types::CliEnvironmentRecord>& environment,
    const std::optional<vantor::cli_runtime::types::CliToolManifestRecord>& manifest);

// The command looked for in each managed environment (the stored tool's own first, then
// app-global, workspace and task ones, the most recently updated first); the first ready
// find is answered. When none is ready, the host PATH's result, whatever its health.
// `host` is loaded by the caller, once for several commands. Every probe ends before
// `deadline` (the detection limit from now when none is given).
Result<vantor::cli_runtime::types::CliToolRecord> detect_tool_across_environments(
    const AppState& state, std::string_view command, const vantor::cli_runtime::path_env::CliHostShellSnapshot& host,
    std::optional<vantor::cli_runtime::detector::Deadline> deadline = std::nullopt);

// Every executable on each environment's PATH and then on the host PATH, one record per
// executable file, filtered by the query and cut at `limit` (1 to 500). Runs the user's
// login shell once.
Result<std::vector<vantor::cli_runtime::types::CliToolRecord>> discover_detected_tools(
    const AppState& state, const std::optional<std::string>& query, std::size_t limit);

}  // namespace vantor::commands::cli_runtime
