#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Records hold free JSON values by value, so they need the complete JSON type.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "cli_runtime/types/enums.h"
#include "cli_runtime/types/escalation_records.h"
#include "record_io/record_io.h"

namespace vantor::cli_runtime::types {

// One command execution: an element of the store list "cliExecutions". Every key is
// written on every write (null for an absent value); on reading no key is required.
struct CliExecutionRecord {
  std::string id;          // "cli-exec-" and the creation milliseconds
  std::string session_id;  // "cli-runtime" when the request named no session
  std::optional<std::string> task_id;
  std::optional<std::string> runtime_id;
  std::string environment_id;  // the managed environment the command ran in
  std::optional<std::string> tool_id;
  std::vector<std::string> command;  // argument vector, program first
  std::string cwd;
  CliExecutionStatus status = CliExecutionStatus::pending;
  std::optional<std::int32_t> exit_code;  // only when the process exited normally
  std::optional<std::string> stdout_path;  // absolute paths of the two log files
  std::optional<std::string> stderr_path;
  std::vector<std::string> artifact_paths;
  CliVerificationStatus verification_status = CliVerificationStatus::unknown;
  std::optional<std::int64_t> started_at;   // epoch milliseconds at creation
  std::optional<std::int64_t> finished_at;  // epoch milliseconds at a final state
  std::optional<Json> metadata;
};
VANTOR_DECLARE_RECORD_IO(CliExecutionRecord);

// The result of one verification rule for one execution: an element of the store list
// "cliVerifications".
struct CliVerificationRecord {
  std::string id;  // "cli-verify-" and the creation milliseconds; not unique
  std::string execution_id;
  CliVerifierKind verifier = CliVerifierKind::exit_code;
  CliVerificationStatus status = CliVerificationStatus::unknown;
  std::string summary;        // one line for the user
  std::optional<Json> detail;  // the facts the rule tested
  std::int64_t created_at = 0;  // epoch milliseconds
};
VANTOR_DECLARE_RECORD_IO(CliVerificationRecord);

// What a caller gets when it looks at one execution. Only ever written, as a JSON value
// (`record_io::to_value`).
struct CliExecutionSnapshot {
  CliExecutionRecord execution;
  std::string stdout_tail;  // the last characters of each log, up to the caller's limit
  std::string stderr_tail;
  std::vector<CliVerificationRecord> verifications;  // oldest first
  std::optional<CliEscalationRequestRecord> escalation;  // the latest request, if any
};
VANTOR_DECLARE_RECORD_IO(CliExecutionSnapshot);

}  // namespace vantor::cli_runtime::types
