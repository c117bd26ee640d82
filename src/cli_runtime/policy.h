#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/escalation_records.h"
#include "cli_runtime/types/request_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Whether a command may run now or must wait for the user's approval.
namespace vantor::cli_runtime::policy {

struct CliPolicyCheckResult {
  // The approval that let the command through, or the new request it waits on.
  std::optional<types::CliEscalationRequestRecord> escalation;
  // What the command needs beyond the workspace; handed to the sandbox launch rules.
  types::CliPermissionGrantSet requested_permissions;
  bool allowed = true;
  bool approved_by_escalation = false;
};

// For now every command is allowed with no extra permissions: the only callers are the
// program's own media and render steps, which run fixed programs (ffmpeg, node) on
// files the program chose. No model-given command reaches the executor yet; the
// command policy finding and escalation requests come before one does.
Result<CliPolicyCheckResult> authorize_cli_execution(AppState& state, std::string_view execution_id,
                                                     const types::CliExecuteRequest& request,
                                                     const types::CliEnvironmentRecord& environment,
                                                     const std::filesystem::path& cwd);

// What a command needs beyond the workspace.
struct CliPolicyFinding {
  std::string command_preview;
  std::string command_fingerprint;
  types::CliPermissionGrantSet requested_permissions;
  std::string permission_summary;  // for the user, in Chinese
  std::vector<std::string> rule_ids;
  types::CliEscalationReason primary_reason = types::CliEscalationReason::dangerous_command;
};

// Nothing when the command stays inside the workspace. Never fails.
std::optional<CliPolicyFinding> build_policy_finding(const types::CliExecuteRequest& request,
                                                     const std::optional<std::filesystem::path>& workspace_root,
                                                     const std::filesystem::path& cwd);
// The finding's permissions under the environment's workspace root, or the empty set.
types::CliPermissionGrantSet collect_cli_requested_permissions(const AppState& state,
                                                               const types::CliExecuteRequest& request,
                                                               const types::CliEnvironmentRecord& environment,
                                                               const std::filesystem::path& cwd);

// True when the trimmed text, ASCII letters folded, begins with "http://" or "https://".
bool is_url_like(std::string_view text);

// The answer of an approval or denial.
struct CliEscalationResolution {
  types::CliEscalationRequestRecord escalation;
  std::optional<types::CliExecutionRecord> execution;
  bool changed = false;  // false when the request was already resolved
};
Result<CliEscalationResolution> approve_cli_escalation(AppState& state,
                                                       const types::CliApproveEscalationRequest& request);
Result<CliEscalationResolution> resolve_cli_escalation_inner(AppState& state, std::string_view escalation_id,
                                                             bool approved, const std::optional<std::string>& scope,
                                                             const std::optional<std::string>& note);

}  // namespace vantor::cli_runtime::policy
