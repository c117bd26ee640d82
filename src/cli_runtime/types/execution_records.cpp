#include "cli_runtime/types/execution_records.h"

#include "cli_runtime/types/enum_codec.h"

namespace vantor {

using cli_runtime::types::CliExecutionRecord;
using cli_runtime::types::CliExecutionSnapshot;
using cli_runtime::types::CliVerificationRecord;

VANTOR_RECORD(CliExecutionRecord, "CliExecutionRecord",
    defaulted("id", &R::id), defaulted("sessionId", &R::session_id), defaulted("taskId", &R::task_id),
    defaulted("runtimeId", &R::runtime_id), defaulted("environmentId", &R::environment_id),
    defaulted("toolId", &R::tool_id), defaulted("command", &R::command), defaulted("cwd", &R::cwd),
    defaulted("status", &R::status), defaulted("exitCode", &R::exit_code),
    defaulted("stdoutPath", &R::stdout_path), defaulted("stderrPath", &R::stderr_path),
    defaulted("artifactPaths", &R::artifact_paths), defaulted("verificationStatus", &R::verification_status),
    defaulted("startedAt", &R::started_at), defaulted("finishedAt", &R::finished_at),
    defaulted("metadata", &R::metadata));

VANTOR_RECORD(CliVerificationRecord, "CliVerificationRecord",
    defaulted("id", &R::id), defaulted("executionId", &R::execution_id), defaulted("verifier", &R::verifier),
    defaulted("status", &R::status), defaulted("summary", &R::summary), defaulted("detail", &R::detail),
    defaulted("createdAt", &R::created_at));

VANTOR_RECORD(CliExecutionSnapshot, "CliExecutionSnapshot",
    defaulted("execution", &R::execution), defaulted("stdoutTail", &R::stdout_tail),
    defaulted("stderrTail", &R::stderr_tail), defaulted("verifications", &R::verifications),
    defaulted("escalation", &R::escalation));

namespace cli_runtime::types {
VANTOR_DEFINE_RECORD_IO(CliExecutionRecord)
VANTOR_DEFINE_RECORD_IO(CliVerificationRecord)
VANTOR_DEFINE_RECORD_IO(CliExecutionSnapshot)
}  // namespace cli_runtime::types

}  // namespace vantor
