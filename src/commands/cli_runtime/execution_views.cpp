#include "commands/cli_runtime/execution_views.h"

#include "record_io/codec.h"

namespace vantor::commands::cli_runtime {

Result<Json> execute_value(const shell::AppHandle&, AppState&, const Json&) {
  return fail("cli execution through the channel is not available");
}
Result<Json> poll_execution_value(const shell::AppHandle&, AppState&, const Json&) {
  return fail("cli execution polling is not available");
}
Result<Json> to_cli_runtime_ipc_value(std::vector<vantor::cli_runtime::types::CliEnvironmentRecord> environments) {
  return record_io::to_value(environments);
}
Result<Json> to_cli_runtime_ipc_value(vantor::cli_runtime::types::CliInstallResult result) {
  return record_io::to_value(result);
}

}  // namespace vantor::commands::cli_runtime
