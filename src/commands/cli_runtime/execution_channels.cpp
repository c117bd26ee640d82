#include "commands/cli_runtime/execution_channels.h"

namespace vantor::commands::cli_runtime {

Result<Json> cancel_execution_value(const shell::AppHandle&, AppState&, const Json&) {
  return fail("cli execution cancel is not available");
}
Result<Json> verify_execution_value(const shell::AppHandle&, AppState&, const Json&) {
  return fail("cli verification is not available");
}
Result<Json> approve_escalation_value(const shell::AppHandle&, AppState&, const Json&, CliChannelCaller) {
  return fail("cli escalation approval is not available");
}
Result<Json> deny_escalation_value(const shell::AppHandle&, AppState&, const Json&) {
  return fail("cli escalation denial is not available");
}

}  // namespace vantor::commands::cli_runtime
