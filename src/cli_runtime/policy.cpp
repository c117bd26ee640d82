#include "cli_runtime/policy.h"

#include "base/text_helpers.h"

namespace vantor::cli_runtime::policy {

Result<CliPolicyCheckResult> authorize_cli_execution(AppState&, std::string_view,
                                                     const types::CliExecuteRequest&,
                                                     const types::CliEnvironmentRecord&,
                                                     const std::filesystem::path&) {
  return CliPolicyCheckResult{};
}

// Filled in with the command policy and escalation answers.
std::optional<CliPolicyFinding> build_policy_finding(const types::CliExecuteRequest&,
                                                     const std::optional<std::filesystem::path>&,
                                                     const std::filesystem::path&) {
  return std::nullopt;
}
types::CliPermissionGrantSet collect_cli_requested_permissions(const AppState&, const types::CliExecuteRequest&,
                                                               const types::CliEnvironmentRecord&,
                                                               const std::filesystem::path&) {
  return {};
}
bool is_url_like(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  return starts_with_ignore_ascii_case(trimmed, "http://") || starts_with_ignore_ascii_case(trimmed, "https://");
}
Result<CliEscalationResolution> approve_cli_escalation(AppState&, const types::CliApproveEscalationRequest&) {
  return fail("cli escalation approval is not available");
}
Result<CliEscalationResolution> resolve_cli_escalation_inner(AppState&, std::string_view, bool,
                                                             const std::optional<std::string>&,
                                                             const std::optional<std::string>&) {
  return fail("cli escalation resolution is not available");
}

}  // namespace vantor::cli_runtime::policy
