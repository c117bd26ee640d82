#pragma once

#include <optional>
#include <string_view>

namespace vantor::cli_runtime::types {

// The closed vocabularies of the command-line runtime's records. Each is written as the
// lower-case text of its case name; the first case is the default of a missing key.
// Reading (record_io) accepts the text or the one-key object {"<text>": null}.

// How a tool came to be known.
enum class CliToolSource { system, app_managed, workspace_managed, user_declared };

// Result of a tool's last check; `unknown` for a record never checked.
enum class CliToolHealth { unknown, ready, missing, broken };

// Where a tool's executable was found.
enum class CliResolvedFrom {
  unknown,
  host_shell_path,
  extra_bin_path,
  managed_environment,
  explicit_path
};

// The installer that installs (or installed) a tool; `manual` names none.
enum class CliInstallMethod { manual, npm, pnpm, python, uv, cargo, go, binary };

// How a tool's output is best read.
enum class CliOutputParser { text, json, lines };

// What a managed environment serves: the whole application, one workspace folder or
// one task.
enum class CliEnvironmentScope { app_global, workspace_local, task_ephemeral };

// Why a command needs the user's approval.
enum class CliEscalationReason {
  dangerous_command,
  path_outside_workspace,
  sensitive_path,
  network_access,
  global_install,
  elevated_privilege
};

// The state of an escalation request; it leaves `pending` at most once.
enum class CliEscalationStatus { pending, approved, denied };

// The state of one execution; `completed`, `failed` and `cancelled` are final.
enum class CliExecutionStatus {
  pending,
  awaiting_escalation,
  running,
  completed,
  failed,
  cancelled
};

// Verification outcome of a whole execution or of one rule.
enum class CliVerificationStatus { unknown, pending, passed, failed, skipped };

// The kind of verification rule that produced a verification record.
enum class CliVerifierKind { exit_code, file_exists, output_contains, json_schema, custom_command };

// The stored text of a value ("app_managed", "awaiting_escalation", ...).
std::string_view as_str(CliToolSource value);
std::string_view as_str(CliToolHealth value);
std::string_view as_str(CliResolvedFrom value);
std::string_view as_str(CliInstallMethod value);
std::string_view as_str(CliOutputParser value);
std::string_view as_str(CliEnvironmentScope value);
std::string_view as_str(CliEscalationReason value);
std::string_view as_str(CliEscalationStatus value);
std::string_view as_str(CliExecutionStatus value);
std::string_view as_str(CliVerificationStatus value);
std::string_view as_str(CliVerifierKind value);

// The value whose stored text is exactly `text` (case matters), if any. Defined for the
// enumerations above.
template <class E>
std::optional<E> from_str(std::string_view text);

// True for the states an execution never leaves: completed, failed, cancelled.
bool is_final(CliExecutionStatus status);

}  // namespace vantor::cli_runtime::types
