#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "cli_runtime/types/escalation_records.h"
#include "cli_runtime/types/execution_records.h"
#include "state/app_handle_fwd.h"

// The runtime events that keep the front end informed about command executions. Each
// travels as the `eventType` of a runtime event envelope ("runtime:event") with the
// execution's session, task and runtime ids as lineage. Sending never fails.
namespace vantor::cli_runtime::events {

// The record's fields the front end shows: argv and command (the same list),
// artifactPaths, cwd, environmentId, executionId, exitCode, finishedAt, startedAt,
// status, stderrPath, stdoutPath, toolId, toolName and verificationStatus.
Json execution_payload(const types::CliExecutionRecord& record);

// "runtime:cli-execution-started".
void emit_cli_execution_started(const state::AppHandle& app, const types::CliExecutionRecord& record);
// "runtime:cli-execution-status": the execution payload with `reason` and `summary`
// (both the reason, or null when it is blank).
void emit_cli_execution_status(const state::AppHandle& app, const types::CliExecutionRecord& record,
                               std::optional<std::string_view> reason);
// "runtime:cli-execution-log" {content, environmentId, executionId, stream}; nothing for
// a chunk that is only white space.
void emit_cli_execution_log(const state::AppHandle& app, const types::CliExecutionRecord& record,
                            std::string_view stream, std::string_view chunk);
// "runtime:cli-escalation-requested".
void emit_cli_escalation_requested(const state::AppHandle& app, const types::CliExecutionRecord& record,
                                   const types::CliEscalationRequestRecord& request);
// "runtime:cli-verification-finished" {executionId, status, summary}.
void emit_cli_verification_finished(const state::AppHandle& app, const types::CliExecutionRecord& record,
                                    std::string_view summary);

// "runtime:cli-escalation-resolved"; the execution is the one the request held, when
// the store still has it.
void emit_cli_escalation_resolved(const state::AppHandle& app, const std::optional<types::CliExecutionRecord>& execution,
                                  const types::CliEscalationRequestRecord& request);
// "runtime:cli-install-started", with the session, task and runtime ids as lineage.
void emit_cli_install_started(const state::AppHandle& app, const std::optional<std::string>& session_id,
                              const std::optional<std::string>& task_id, const std::optional<std::string>& runtime_id,
                              std::string_view install_id, const std::optional<std::string>& environment_id,
                              std::string_view tool_name, types::CliInstallMethod install_method,
                              std::string_view install_spec);
// "runtime:cli-install-finished".
void emit_cli_install_finished(const state::AppHandle& app, const std::optional<std::string>& session_id,
                               const std::optional<std::string>& task_id, const std::optional<std::string>& runtime_id,
                               std::string_view install_id, const std::optional<std::string>& execution_id,
                               const std::optional<std::string>& environment_id, std::string_view tool_name,
                               std::string_view status, std::string_view summary);

}  // namespace vantor::cli_runtime::events
