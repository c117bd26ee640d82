#include "cli_runtime/executor.h"

namespace vantor::cli_runtime::executor {

Result<types::CliExecutionRecord> execute_cli_command(const shell::AppHandle&, AppState&,
                                                      const types::CliExecuteRequest&) {
  return fail("cli execution is not available");
}
Result<std::optional<types::CliExecutionRecord>> refresh_cli_execution(const shell::AppHandle&, std::string_view) {
  return fail("cli execution is not available");
}
Result<types::CliExecutionSnapshot> run_managed_cli_command(const shell::AppHandle&, AppState&,
                                                            const types::CliExecuteRequest&, std::size_t) {
  return fail("cli execution is not available");
}

}  // namespace vantor::cli_runtime::executor
