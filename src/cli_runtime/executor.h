#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "cli_runtime/types/execution_records.h"
#include "cli_runtime/types/request_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::shell {
class AppHandle;
}  // namespace vantor::shell

// Command executions the CLI runtime starts, watches and records.
namespace vantor::cli_runtime::executor {

Result<types::CliExecutionRecord> execute_cli_command(const shell::AppHandle& app, AppState& state,
                                                      const types::CliExecuteRequest& request);
Result<std::optional<types::CliExecutionRecord>> refresh_cli_execution(const shell::AppHandle& app,
                                                                       std::string_view execution_id);

// Runs the command to its end and answers its snapshot, or the reason it did not succeed.
Result<types::CliExecutionSnapshot> run_managed_cli_command(const shell::AppHandle& app, AppState& state,
                                                            const types::CliExecuteRequest& request,
                                                            std::size_t tail_limit);

}  // namespace vantor::cli_runtime::executor
