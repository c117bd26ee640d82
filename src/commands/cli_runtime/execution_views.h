#pragma once

#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/request_records.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Starting and polling executions through the channel.
// Filled in with the channel's execution views.
namespace vantor::commands::cli_runtime {

// "cli-runtime:execute": reads the request and runs it; answers the stored record.
Result<Json> execute_value(const state::AppHandle& app, AppState& state, const Json& payload);
// "cli-runtime:get-execution" / "cli-runtime:poll-execution": the snapshot with tails.
Result<Json> poll_execution_value(const state::AppHandle& app, AppState& state, const Json& payload);

Result<Json> to_cli_runtime_ipc_value(std::vector<vantor::cli_runtime::types::CliEnvironmentRecord> environments);
Result<Json> to_cli_runtime_ipc_value(vantor::cli_runtime::types::CliInstallResult result);

}  // namespace vantor::commands::cli_runtime
