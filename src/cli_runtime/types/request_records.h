#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Records hold free JSON values by value, so they need the complete JSON type.
#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/types/enums.h"
#include "cli_runtime/types/execution_records.h"
#include "cli_runtime/types/tool_records.h"
#include "record_io/record_io.h"

// The requests that drive the CLI runtime, the post-run checks a caller attaches to an
// execution and the two result records some requests are answered with.
//
// The app's own code reads these records with `record_io::from_value`: an object keyed
// by the camelCase names below or an array of the values in field order; unknown keys
// are ignored, every field is optional (missing trailing values of the positional form
// too), and null counts as absent only for the
// optional fields. The error text of a payload that does not fit goes back to the
// caller unchanged. The channels read their requests so too.
namespace vantor::cli_runtime::types {

// How far a command is confined; a request without a mode takes the configured one.
enum class CliExecutionMode { managed, host_compatible, unrestricted };

std::string_view as_str(CliExecutionMode value);
// A mode given as its text or as the one-key object {"managed": null}.
Result<CliExecutionMode> read_cli_execution_mode(Json value);

// One check run after an execution has ended. Written and read as an object tagged by
// "type" ({"type": "exit_code", "expected": 0}) or positionally
// (["output_contains", stream, text]).
struct CliVerifyRule {
  struct ExitCode {
    // Constructors, not a member initialiser or default argument, so the variant below
    // can be default-made inside the enclosing class.
    ExitCode() : expected(0) {}
    explicit ExitCode(std::int32_t code) : expected(code) {}
    std::int32_t expected;  // absent or null reads as 0
  };
  struct FileExists {
    std::string path;  // relative paths are taken from the execution's working folder
  };
  struct OutputContains {
    std::optional<std::string> stream;  // "stdout", "stderr"; anything else both
    std::string text;
  };
  struct JsonSchema {
    std::optional<std::string> stream;
    std::vector<std::string> required_keys;  // written "required_keys", with the underscore
  };
  struct CustomCommand {
    std::vector<std::string> argv;
    std::optional<std::string> cwd;
  };
  std::variant<ExitCode, FileExists, OutputContains, JsonSchema, CustomCommand> rule;

  CliVerifierKind kind() const;
};
VANTOR_DECLARE_RECORD_IO(CliVerifyRule);

// "cli-runtime:execute": one command to run.
struct CliExecuteRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::string> runtime_id;
  std::optional<std::string> environment_id;
  std::optional<std::string> tool_id;
  std::optional<CliExecutionMode> execution_mode;
  std::vector<std::string> argv;  // program first; an empty list is refused by the executor
  std::optional<std::string> cwd;
  bool use_pty = false;  // true asks for a watched background run
  std::vector<CliVerifyRule> verification_rules;
  std::map<std::string, std::string> env;  // variables added for the command

  // Set by code only, never read from a payload: how long a foreground run may take
  // before its process group is killed. Unset means the executor's default.
  std::optional<std::chrono::milliseconds> time_limit;

  // Set by code only, never read from a payload: the app's own programs that work on
  // documents a user or the model wrote (ffmpeg, the render script) run confined to
  // exactly this whatever the execution mode: the system folders, their program's
  // folders, the working folder, the environment's root and workspace and `read_paths`
  // read-only; only `write_paths` (their output folders) writable; no network.
  struct AppProgramConfinement {
    std::vector<std::string> read_paths;
    std::vector<std::string> write_paths;
  };
  std::optional<AppProgramConfinement> confinement;
  // Set by code only: the caller's cancel. When it is requested a foreground run's
  // process group is killed at once and the execution is recorded as cancelled.
  std::optional<base::StopFlag> stop;
};
VANTOR_DECLARE_RECORD_IO(CliExecuteRequest);

// "cli-runtime:install".
struct CliInstallRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::string> runtime_id;
  std::optional<std::string> environment_id;
  std::optional<CliExecutionMode> execution_mode;
  CliInstallMethod install_method = CliInstallMethod::manual;
  std::string package;  // the package, URL or name handed to the installer
  std::optional<std::string> tool_name;
  std::map<std::string, std::string> env;
};
VANTOR_DECLARE_RECORD_IO(CliInstallRequest);

// "cli-runtime:diagnose".
struct CliDiagnoseRequest {
  std::string command;
  std::optional<std::string> environment_id;
  std::optional<std::string> cwd;
  std::optional<CliExecutionMode> execution_mode;
};
VANTOR_DECLARE_RECORD_IO(CliDiagnoseRequest);

// "cli-runtime:create-environment".
struct CliCreateEnvironmentRequest {
  CliEnvironmentScope scope = CliEnvironmentScope::app_global;
  std::optional<std::string> workspace_root;
  std::optional<std::string> task_id;
};
VANTOR_DECLARE_RECORD_IO(CliCreateEnvironmentRequest);

// "cli-runtime:detect": the commands to look for; none asks for every command on
// the PATH.
struct CliDetectRequest {
  std::vector<std::string> commands;
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
};
VANTOR_DECLARE_RECORD_IO(CliDetectRequest);

// "cli-runtime:discover".
struct CliDiscoverRequest {
  std::optional<std::string> query;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
};
VANTOR_DECLARE_RECORD_IO(CliDiscoverRequest);

// "cli-runtime:verify": rules to check a finished execution against.
struct CliVerifyExecutionRequest {
  std::string execution_id;
  std::vector<CliVerifyRule> rules;
};
VANTOR_DECLARE_RECORD_IO(CliVerifyExecutionRequest);

// "cli-runtime:approve-escalation". The scope stays text here; the approval decides
// which words it accepts.
struct CliApproveEscalationRequest {
  std::string escalation_id;
  std::string scope;
};
VANTOR_DECLARE_RECORD_IO(CliApproveEscalationRequest);

// "cli-runtime:deny-escalation".
struct CliDenyEscalationRequest {
  std::string escalation_id;
  std::optional<std::string> reason;
};
VANTOR_DECLARE_RECORD_IO(CliDenyEscalationRequest);

// The answer of "cli-runtime:verify".
struct CliVerifyResult {
  bool success = false;  // false only when the overall status is failed
  std::string execution_id;
  CliVerificationStatus status = CliVerificationStatus::unknown;
  std::string summary;
  std::vector<CliVerificationRecord> verifications;
  std::optional<CliExecutionRecord> execution;
};
VANTOR_DECLARE_RECORD_IO(CliVerifyResult);

// The answer of "cli-runtime:install".
struct CliInstallResult {
  bool success = false;
  bool installed = false;
  std::string install_id;  // "cli-install-" and the milliseconds the install began
  CliExecutionStatus status = CliExecutionStatus::pending;
  std::string environment_id;
  std::optional<std::string> tool_id;
  std::optional<std::string> tool_name;
  CliInstallMethod install_method = CliInstallMethod::manual;
  std::string package;  // the package, URL or name handed to the installer
  std::string summary;
  std::optional<CliExecutionRecord> execution;
  std::optional<CliToolRecord> tool;
};
VANTOR_DECLARE_RECORD_IO(CliInstallResult);

}  // namespace vantor::cli_runtime::types
