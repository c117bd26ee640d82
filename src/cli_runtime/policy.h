#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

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

}  // namespace vantor::cli_runtime::policy
