#include "commands/cli_runtime/ipc_form.h"

namespace vantor::commands::cli_runtime {

Json normalize_cli_runtime_input_with_key(const std::optional<std::string_view>&, Json value) { return value; }
Json normalize_cli_runtime_output_with_key(const std::optional<std::string_view>&, Json value) { return value; }
std::string cli_runtime_execution_status_label(vantor::cli_runtime::types::CliExecutionStatus status) {
  return std::string(vantor::cli_runtime::types::as_str(status));
}

}  // namespace vantor::commands::cli_runtime
