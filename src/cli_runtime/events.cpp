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

void emit_for_record(const shell::AppHandle& app, std::string_view event_type,
                     const CliExecutionRecord& record, Json payload) {
  vantor::events::emit_runtime_event_with_lineage(
      app, event_type, std::string_view(record.session_id),
      record.task_id ? vantor::events::OptText(*record.task_id) : std::nullopt,
      record.runtime_id ? vantor::events::OptText(*record.runtime_id) : std::nullopt, std::nullopt,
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

void emit_cli_execution_started(const shell::AppHandle& app, const CliExecutionRecord& record) {
  emit_for_record(app, "runtime:cli-execution-started", record, execution_payload(record));
}

void emit_cli_execution_status(const shell::AppHandle& app, const CliExecutionRecord& record,
                               std::optional<std::string_view> reason) {
  Json payload = execution_payload(record);
  const Json text = reason && !is_blank(*reason) ? Json(std::string(*reason)) : Json();
  payload["reason"] = text;
  payload["summary"] = text;
  emit_for_record(app, "runtime:cli-execution-status", record, std::move(payload));
}

void emit_cli_execution_log(const shell::AppHandle& app, const CliExecutionRecord& record,
                            std::string_view stream, std::string_view chunk) {
  if (is_blank(chunk)) return;
  emit_for_record(app, "runtime:cli-execution-log", record,
                  Json{{"content", std::string(chunk)},
                       {"environmentId", record.environment_id},
                       {"executionId", record.id},
                       {"stream", std::string(stream)}});
}

void emit_cli_escalation_requested(const shell::AppHandle& app, const CliExecutionRecord& record,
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

void emit_cli_verification_finished(const shell::AppHandle& app, const CliExecutionRecord& record,
                                    std::string_view summary) {
  emit_for_record(app, "runtime:cli-verification-finished", record,
                  Json{{"executionId", record.id},
                       {"status", std::string(types::as_str(record.verification_status))},
                       {"summary", std::string(summary)}});
}

// Filled in with the install and escalation-resolution events.
void emit_cli_escalation_resolved(const shell::AppHandle&, const std::optional<types::CliExecutionRecord>&,
                                  const types::CliEscalationRequestRecord&) {}
void emit_cli_install_started(const shell::AppHandle&, const std::optional<std::string>&,
                              const std::optional<std::string>&, const std::optional<std::string>&, std::string_view,
                              const std::optional<std::string>&, std::string_view, types::CliInstallMethod,
                              std::string_view) {}
void emit_cli_install_finished(const shell::AppHandle&, const std::optional<std::string>&,
                               const std::optional<std::string>&, const std::optional<std::string>&, std::string_view,
                               const std::optional<std::string>&, const std::optional<std::string>&, std::string_view,
                               std::string_view, std::string_view) {}

}  // namespace vantor::cli_runtime::events
