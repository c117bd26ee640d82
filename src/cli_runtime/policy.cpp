#include "cli_runtime/policy.h"

namespace vantor::cli_runtime::policy {

Result<CliPolicyCheckResult> authorize_cli_execution(AppState&, std::string_view,
                                                     const types::CliExecuteRequest&,
                                                     const types::CliEnvironmentRecord&,
                                                     const std::filesystem::path&) {
  return CliPolicyCheckResult{};
}

}  // namespace vantor::cli_runtime::policy
