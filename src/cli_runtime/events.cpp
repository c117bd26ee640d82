#include "cli_runtime/events.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "events/runtime_events.h"

namespace vantor::cli_runtime::events {
namespace {

using types::CliExecutionRecord;

template <class T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

vantor::events::OptText optional_text(const std::optional<std::string>& text) {
  return text ? vantor::events::OptText(*text) : std::nullopt;
}

void emit_for_record(const state::AppHandle& app, std::string_view event_type,
                     const CliExecutionRecord& record, Json payload) {
  vantor::events::emit_runtime_event_with_lineage(
      app, event_type, std::string_view(record.session_id),
      optional_text(record.task_id), optional_text(record.runtime_id), std::nullopt,
      std::move(payload));
}

Json metadata_text(const Json* metadata, const char* key) {
  const Json* value = json_member(metadata, key);
  return value != nullptr && value->is_string() ? *value : Json();
}

Json metadata_texts(const Json* metadata, const char* key) {
  Json out = Json::array();
  const Json* value = json_member(metadata, key);
  if (value != nullptr && value->is_array()) {
    for (const Json& element : *value) {
      if (element.is_string()) out.push_back(element);
    }
  }
  return out;
}

std::string_view reason_label(types::CliEscalationReason reason) {
  switch (reason) {
    case types::CliEscalationReason::dangerous_command: return "命令需要额外确认";
    case types::CliEscalationReason::path_outside_workspace: return "将写入工作区外路径";
    case types::CliEscalationReason::sensitive_path: return "将访问敏感路径";
    case types::CliEscalationReason::network_access: return "需要网络访问";
    case types::CliEscalationReason::global_install: return "将执行全局安装";
    case types::CliEscalationReason::elevated_privilege: return "请求提升权限（sudo/doas）";
  }
  return "";
}

}  // namespace

Json execution_payload(const CliExecutionRecord& record) {
  std::string tool_name = "cli";
  if (record.tool_id) {
    tool_name = *record.tool_id;
  } else if (!record.command.empty()) {
    tool_name = record.command.front();
  }
  return Json{{"argv", record.command},
              {"artifactPaths", record.artifact_paths},
              {"command", record.command},
              {"cwd", record.cwd},
              {"environmentId", record.environment_id},
              {"executionId", record.id},
              {"exitCode", nullable(record.exit_code)},
              {"finishedAt", nullable(record.finished_at)},
              {"startedAt", nullable(record.started_at)},
              {"status", std::string(types::as_str(record.status))},
              {"stderrPath", nullable(record.stderr_path)},
              {"stdoutPath", nullable(record.stdout_path)},
              {"toolId", nullable(record.tool_id)},
              {"toolName", tool_name},
              {"verificationStatus", std::string(types::as_str(record.verification_status))}};
}

void emit_cli_execution_started(const state::AppHandle& app, const CliExecutionRecord& record) {
  emit_for_record(app, "runtime:cli-execution-started", record, execution_payload(record));
}

void emit_cli_execution_status(const state::AppHandle& app, const CliExecutionRecord& record,
                               std::optional<std::string_view> reason) {
  Json payload = execution_payload(record);
  const Json text = reason && !is_blank(*reason) ? Json(std::string(*reason)) : Json();
  payload["reason"] = text;
  payload["summary"] = text;
  emit_for_record(app, "runtime:cli-execution-status", record, std::move(payload));
}

void emit_cli_execution_log(const state::AppHandle& app, const CliExecutionRecord& record,
                            std::string_view stream, std::string_view chunk) {
  if (is_blank(chunk)) return;
  emit_for_record(app, "runtime:cli-execution-log", record,
                  Json{{"content", std::string(chunk)},
                       {"environmentId", record.environment_id},
                       {"executionId", record.id},
                       {"stream", std::string(stream)}});
}

void emit_cli_escalation_requested(const state::AppHandle& app, const CliExecutionRecord& record,
                                   const types::CliEscalationRequestRecord& request) {
  const Json* metadata = request.metadata ? &*request.metadata : nullptr;
  emit_for_record(app, "runtime:cli-escalation-requested", record,
                  Json{{"commandPreview", metadata_text(metadata, "commandPreview")},
                       {"createdAt", request.created_at},
                       {"description", metadata_text(metadata, "description")},
                       {"escalationId", request.id},
                       {"executionId", request.execution_id},
                       {"permissionSummary", metadata_texts(metadata, "permissionSummary")},
                       {"reason", std::string(reason_label(request.reason))},
                       {"reviewDocketId", metadata_text(metadata, "reviewDocketId")},
                       {"scopeOptions", metadata_texts(metadata, "scopeOptions")},
                       {"status", std::string(types::as_str(request.status))},
                       {"title", "CLI 需要额外权限"}});
}

void emit_cli_verification_finished(const state::AppHandle& app, const CliExecutionRecord& record,
                                    std::string_view summary) {
  emit_for_record(app, "runtime:cli-verification-finished", record,
                  Json{{"executionId", record.id},
                       {"status", std::string(types::as_str(record.verification_status))},
                       {"summary", std::string(summary)}});
}

void emit_cli_escalation_resolved(const state::AppHandle& app, const std::optional<CliExecutionRecord>& execution,
                                  const types::CliEscalationRequestRecord& request) {
  const Json* metadata = request.metadata ? &*request.metadata : nullptr;
  std::string summary;
  if (const Json* note = json_member(metadata, "resolutionNote"); note != nullptr && note->is_string()) {
    summary = note->get<std::string>();
  } else {
    switch (request.status) {
      case types::CliEscalationStatus::pending: summary = "cli escalation is still pending"; break;
      case types::CliEscalationStatus::approved: summary = "cli escalation approved; rerun execute to continue"; break;
      case types::CliEscalationStatus::denied: summary = "cli escalation denied by user"; break;
    }
  }
  // The execution's lineage wins; the request fills in a task the execution lacks.
  const std::string_view session_id = execution ? std::string_view(execution->session_id) : request.session_id;
  vantor::events::OptText task_id;
  if (execution && execution->task_id) {
    task_id = *execution->task_id;
  } else if (request.task_id) {
    task_id = *request.task_id;
  }
  vantor::events::OptText runtime_id;
  if (execution && execution->runtime_id) runtime_id = *execution->runtime_id;
  vantor::events::emit_runtime_event_with_lineage(app, "runtime:cli-escalation-resolved", session_id, task_id,
                                                  runtime_id, std::nullopt,
                                                  Json{{"escalationId", request.id},
                                                       {"executionId", request.execution_id},
                                                       {"resolvedAt", nullable(request.resolved_at)},
                                                       {"scope", metadata_text(metadata, "approvedScope")},
                                                       {"status", std::string(types::as_str(request.status))},
                                                       {"summary", std::move(summary)}});
}

void emit_cli_install_started(const state::AppHandle& app, const std::optional<std::string>& session_id,
                              const std::optional<std::string>& task_id, const std::optional<std::string>& runtime_id,
                              std::string_view install_id, const std::optional<std::string>& environment_id,
                              std::string_view tool_name, types::CliInstallMethod install_method,
                              std::string_view install_spec) {
  vantor::events::emit_runtime_event_with_lineage(app, "runtime:cli-install-started", optional_text(session_id),
                                                  optional_text(task_id), optional_text(runtime_id), std::nullopt,
                                                  Json{{"environmentId", nullable(environment_id)},
                                                       {"installId", std::string(install_id)},
                                                       {"installMethod", std::string(types::as_str(install_method))},
                                                       {"spec", std::string(install_spec)},
                                                       {"toolName", std::string(tool_name)}});
}

void emit_cli_install_finished(const state::AppHandle& app, const std::optional<std::string>& session_id,
                               const std::optional<std::string>& task_id, const std::optional<std::string>& runtime_id,
                               std::string_view install_id, const std::optional<std::string>& execution_id,
                               const std::optional<std::string>& environment_id, std::string_view tool_name,
                               std::string_view status, std::string_view summary) {
  vantor::events::emit_runtime_event_with_lineage(app, "runtime:cli-install-finished", optional_text(session_id),
                                                  optional_text(task_id), optional_text(runtime_id), std::nullopt,
                                                  Json{{"environmentId", nullable(environment_id)},
                                                       {"executionId", nullable(execution_id)},
                                                       {"installId", std::string(install_id)},
                                                       {"status", std::string(status)},
                                                       {"summary", std::string(summary)},
                                                       {"toolName", std::string(tool_name)}});
}

}  // namespace vantor::cli_runtime::events
