#include "cli_runtime/types/execution_records.h"

#include "cli_runtime/types/enum_codec.h"

namespace vantor {

using cli_runtime::types::CliExecutionRecord;
using cli_runtime::types::CliExecutionSnapshot;
using cli_runtime::types::CliVerificationRecord;

template <>
struct record_io::Schema<CliExecutionRecord> {
  using R = CliExecutionRecord;
  static constexpr std::string_view name = "CliExecutionRecord";
  static constexpr auto fields = std::make_tuple(
      defaulted("id", &R::id), defaulted("sessionId", &R::session_id),
      defaulted("taskId", &R::task_id), defaulted("runtimeId", &R::runtime_id),
      defaulted("environmentId", &R::environment_id), defaulted("toolId", &R::tool_id),
      defaulted("command", &R::command), defaulted("cwd", &R::cwd),
      defaulted("status", &R::status), defaulted("exitCode", &R::exit_code),
      defaulted("stdoutPath", &R::stdout_path), defaulted("stderrPath", &R::stderr_path),
      defaulted("artifactPaths", &R::artifact_paths),
      defaulted("verificationStatus", &R::verification_status),
      defaulted("startedAt", &R::started_at), defaulted("finishedAt", &R::finished_at),
      defaulted("metadata", &R::metadata));
};

template <>
struct record_io::Schema<CliVerificationRecord> {
  using R = CliVerificationRecord;
  static constexpr std::string_view name = "CliVerificationRecord";
  static constexpr auto fields = std::make_tuple(
      defaulted("id", &R::id), defaulted("executionId", &R::execution_id),
      defaulted("verifier", &R::verifier), defaulted("status", &R::status),
      defaulted("summary", &R::summary), defaulted("detail", &R::detail),
      defaulted("createdAt", &R::created_at));
};

template <>
struct record_io::Schema<CliExecutionSnapshot> {
  using R = CliExecutionSnapshot;
  static constexpr std::string_view name = "CliExecutionSnapshot";
  static constexpr auto fields = std::make_tuple(
      defaulted("execution", &R::execution), defaulted("stdoutTail", &R::stdout_tail),
      defaulted("stderrTail", &R::stderr_tail), defaulted("verifications", &R::verifications),
      defaulted("escalation", &R::escalation));
};

namespace cli_runtime::types {
VANTOR_DEFINE_RECORD_IO(CliExecutionRecord)
VANTOR_DEFINE_RECORD_IO(CliVerificationRecord)
VANTOR_DEFINE_RECORD_IO(CliExecutionSnapshot)
}  // namespace cli_runtime::types

}  // namespace vantor
