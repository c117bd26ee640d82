// Execution authorization against earlier approvals, escalation requests with their
// review dockets, and the user's approval or denial of a request.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "cli_runtime/policy.h"
#include "cli_runtime/process_store.h"
#include "persistence/store_access.h"
#include "runtime/collab_runtime.h"
#include "store/app_store.h"

namespace vantor::cli_runtime::policy {

using runtime_records::ReviewDocketRecord;
using types::CliEscalationRequestRecord;
using types::CliEscalationStatus;
using types::CliExecutionRecord;
using types::CliExecutionStatus;

namespace {

constexpr std::string_view kApprovalNote = "cli escalation approved; rerun execute to continue";

std::string session_key(const std::optional<std::string>& session_id) {
  return session_id && !is_blank(*session_id) ? *session_id : "cli-runtime";
}

Json& metadata_object(std::optional<Json>& metadata) {
  if (!metadata || !metadata->is_object()) metadata = Json::object();
  return *metadata;
}

const Json* metadata_member(const std::optional<Json>& metadata, std::string_view key) {
  return json_member(metadata ? &*metadata : nullptr, key);
}

std::optional<std::string> metadata_string(const std::optional<Json>& metadata, std::string_view key) {
  const Json* value = metadata_member(metadata, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

Json strings_value(const std::vector<std::string>& texts) { return Json(texts); }

// The usable approval resolved last (created, when never resolved); a tie goes to the
// one later in the list.
const CliEscalationRequestRecord* best_approval(const std::vector<CliEscalationRequestRecord>& requests,
                                                std::string_view key, std::string_view fingerprint) {
  const CliEscalationRequestRecord* best = nullptr;
  for (const CliEscalationRequestRecord& request : requests) {
    if (!escalation_matches_fingerprint(request, key, fingerprint)) continue;
    if (best == nullptr || request.resolved_at.value_or(request.created_at) >= best->resolved_at.value_or(best->created_at)) {
      best = &request;
    }
  }
  return best;
}

CliEscalationRequestRecord new_escalation_request(std::string_view execution_id, const types::CliExecuteRequest& request,
                                                  const CliPolicyFinding& finding) {
  CliEscalationRequestRecord escalation;
  escalation.id = make_id("cli-escalation");
  escalation.execution_id = std::string(execution_id);
  escalation.session_id = session_key(request.session_id);
  escalation.task_id = request.task_id;
  escalation.reason = finding.reason;
  escalation.requested_permissions = finding.requested_permissions;
  escalation.status = CliEscalationStatus::pending;
  escalation.created_at = now_i64();
  escalation.metadata = Json{
      {"commandPreview", finding.command_preview},
      {"commandFingerprint", finding.command_fingerprint},
      {"description", finding.description},
      {"permissionSummary", strings_value(finding.permission_summary)},
      {"scopeOptions", Json::array({"once", "session", "always"})},
      {"triggeredRules", strings_value(finding.triggered_rules)},
      {"workspaceRoot", finding.workspace_root ? Json(*finding.workspace_root) : Json()},
      {"toolId", request.tool_id ? Json(*request.tool_id) : Json()},
  };
  return escalation;
}

Json review_docket_payload(const CliEscalationRequestRecord& escalation) {
  const std::string summary =
      metadata_string(escalation.metadata, "description").value_or("CLI 执行需要额外权限后才能继续。");
  const std::string preview = metadata_string(escalation.metadata, "commandPreview").value_or("");
  const std::string preview_heading = is_blank(preview) ? "" : "\n命令预览：";
  const std::string body(trim_text(summary + "\n" + preview_heading + "\n" + preview));
  const Json* summary_lines = metadata_member(escalation.metadata, "permissionSummary");
  const auto option = [](std::string_view id, std::string_view label, std::string_view description) {
    return Json{{"id", id}, {"label", label}, {"description", description}};
  };
  return Json{
      {"sourceKind", "cli_escalation"},
      {"sourceId", escalation.id},
      {"title", "CLI 需要额外权限"},
      {"summary", summary},
      {"body", body},
      {"decisionType", "approve_reject"},
      {"priority", "high"},
      {"riskLevel", "high"},
      {"proposedAction",
       {{"kind", "cli_escalation"},
        {"escalationId", escalation.id},
        {"executionId", escalation.execution_id},
        {"defaultScope", "once"}}},
      {"evidenceRefs", summary_lines != nullptr && summary_lines->is_array() ? *summary_lines : Json::array()},
      {"options", Json::array({option("once", "仅这一次", "只为当前命令扩权"),
                               option("session", "当前会话", "本次会话内复用授权"),
                               option("always", "始终允许", "持久化同类授权策略")})},
  };
}

// The request's docket: the one its metadata names, else the first docket filed for it,
// else a new one.
Result<ReviewDocketRecord> find_or_create_review_docket(store::AppStore& store, const CliEscalationRequestRecord& escalation) {
  if (auto docket_id = metadata_string(escalation.metadata, "reviewDocketId")) {
    for (const ReviewDocketRecord& docket : store.review_dockets) {
      if (docket.id == *docket_id) return docket;
    }
  }
  for (const ReviewDocketRecord& docket : store.review_dockets) {
    if (docket.source_kind == "cli_escalation" && docket.source_id == escalation.id) return docket;
  }
  auto request = runtime::collab_runtime::read_review_docket_request(review_docket_payload(escalation));
  if (!request) return fail(std::move(request.error()));
  return runtime::collab_runtime::create_review_docket(store, *request);
}

Result<CliEscalationRequestRecord> save_escalation(AppState& state, CliEscalationRequestRecord escalation) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    return upsert_escalation_record_in_store(store, std::move(escalation));
  });
}

Result<CliEscalationRequestRecord> file_escalation_request(AppState& state, std::string_view execution_id,
                                                           const types::CliExecuteRequest& request,
                                                           const CliPolicyFinding& finding) {
  auto saved = save_escalation(state, new_escalation_request(execution_id, request, finding));
  if (!saved) return fail(saved.error());
  auto docket = persistence::with_store_mut(
      state, [&](store::AppStore& store) { return find_or_create_review_docket(store, *saved); });
  if (!docket) return fail(docket.error());
  CliEscalationRequestRecord linked = std::move(*saved);
  metadata_object(linked.metadata)["reviewDocketId"] = docket->id;
  return save_escalation(state, std::move(linked));
}

std::optional<CliEscalationRequestRecord> find_escalation(const store::AppStore& store, std::string_view id) {
  for (const CliEscalationRequestRecord& escalation : store.cli_escalations) {
    if (escalation.id == id) return escalation;
  }
  return std::nullopt;
}

// What a resolution leaves in the execution that asked for it.
void apply_resolution_to_execution(CliExecutionRecord& execution, const CliEscalationRequestRecord& escalation,
                                   bool approved, const std::optional<std::string>& scope,
                                   const std::optional<std::string>& note) {
  if (approved) {
    if (execution.status == CliExecutionStatus::awaiting_escalation) execution.status = CliExecutionStatus::pending;
  } else {
    execution.status = CliExecutionStatus::cancelled;
    execution.finished_at = now_i64();
  }
  Json metadata = execution.metadata && execution.metadata->is_object() ? *execution.metadata : Json::object();
  metadata["escalationId"] = escalation.id;
  metadata["escalationStatus"] = approved ? "approved" : "denied";
  metadata["escalationScope"] = scope ? Json(*scope) : Json();
  metadata["escalationNote"] = note ? Json(*note) : Json();
  metadata["escalationResolvedAt"] = escalation.resolved_at.value_or(0);
  execution.metadata = std::move(metadata);
}

}  // namespace

std::optional<std::int64_t> metadata_i64(const std::optional<Json>& metadata, std::string_view key) {
  return json_whole_i64(metadata_member(metadata, key));
}

bool escalation_matches_fingerprint(const CliEscalationRequestRecord& escalation, std::string_view key,
                                    std::string_view fingerprint) {
  if (escalation.status != CliEscalationStatus::approved || !escalation.metadata) return false;
  if (metadata_string(escalation.metadata, "commandFingerprint") != fingerprint) return false;
  const auto scope = metadata_string(escalation.metadata, "approvedScope");
  if (!scope) return false;
  if (*scope == "always") return true;
  if (*scope == "session") return escalation.session_id == key;
  if (*scope == "once") return escalation.session_id == key && !metadata_i64(escalation.metadata, "consumedAt");
  return false;
}

CliEscalationRequestRecord upsert_escalation_record_in_store(store::AppStore& store, CliEscalationRequestRecord escalation) {
  types::upsert_escalation_request(store.cli_escalations, escalation);
  return escalation;
}

Result<CliPolicyCheckResult> authorize_cli_execution(AppState& state, std::string_view execution_id,
                                                     const types::CliExecuteRequest& request,
                                                     const types::CliEnvironmentRecord& environment,
                                                     const std::filesystem::path& cwd) {
  auto finding = build_policy_finding(request, active_policy_workspace_root(state, environment), cwd);
  if (!finding) return CliPolicyCheckResult{};

  CliPolicyCheckResult check;
  check.requested_permissions = finding->requested_permissions;
  const std::string key = session_key(request.session_id);
  const std::string& fingerprint = finding->command_fingerprint;

  auto approval = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<CliEscalationRequestRecord> {
    const CliEscalationRequestRecord* best = best_approval(store.cli_escalations, key, fingerprint);
    if (best == nullptr) return std::nullopt;
    return *best;
  });
  if (!approval) return fail(approval.error());

  if (*approval && metadata_string((*approval)->metadata, "approvedScope") == "once") {
    // Looked up again and used up under one hold of the lock: another run may have
    // used this approval since the read above, and then it must not count twice.
    approval = persistence::with_store_mut(state, [&](store::AppStore& store) -> std::optional<CliEscalationRequestRecord> {
      const CliEscalationRequestRecord* best = best_approval(store.cli_escalations, key, fingerprint);
      if (best == nullptr) return std::nullopt;
      CliEscalationRequestRecord used = *best;
      if (metadata_string(used.metadata, "approvedScope") == "once") {
        Json& metadata = metadata_object(used.metadata);
        metadata["consumedAt"] = now_i64();
        metadata["consumedByExecutionId"] = std::string(execution_id);
        return upsert_escalation_record_in_store(store, std::move(used));
      }
      return used;
    });
    if (!approval) return fail(approval.error());
  }

  if (*approval) {
    check.allowed = true;
    check.approved_by_escalation = true;
    check.escalation = std::move(**approval);
    return check;
  }

  auto filed = file_escalation_request(state, execution_id, request, *finding);
  if (!filed) return fail(filed.error());
  check.allowed = false;
  check.approved_by_escalation = false;
  check.escalation = std::move(*filed);
  return check;
}

Result<CliEscalationResolution> approve_cli_escalation(AppState& state,
                                                       const types::CliApproveEscalationRequest& request) {
  const std::string scope = ascii_lower(trim_text(request.scope));
  if (scope != "once" && scope != "session" && scope != "always") {
    return fail("scope must be one of once, session, always");
  }
  return resolve_cli_escalation_inner(state, request.escalation_id, true, scope, std::string(kApprovalNote));
}

Result<CliEscalationResolution> resolve_cli_escalation_inner(AppState& state, std::string_view escalation_id,
                                                             bool approved, const std::optional<std::string>& scope,
                                                             const std::optional<std::string>& note) {
  const auto not_found = [&] { return "cli escalation not found: " + std::string(escalation_id); };
  const auto stored_execution = [&](const CliEscalationRequestRecord& escalation) {
    return process_store::find_cli_execution(state, escalation.execution_id);
  };

  auto current = persistence::with_store(state, [&](const store::AppStore& store) { return find_escalation(store, escalation_id); });
  if (!current) return fail(current.error());
  if (!*current) return fail(not_found());

  // The pending check is repeated inside the update that saves the resolution, so of two
  // simultaneous answers exactly one resolves the request.
  struct Outcome {
    CliEscalationRequestRecord escalation;
    bool changed = false;
  };
  Result<std::optional<Outcome>> resolved = std::optional<Outcome>{};
  if ((*current)->status != CliEscalationStatus::pending) {
    resolved = std::optional<Outcome>(Outcome{std::move(**current), false});
  } else {
    resolved = persistence::with_store_mut(state, [&](store::AppStore& store) -> std::optional<Outcome> {
      auto escalation = find_escalation(store, escalation_id);
      if (!escalation) return std::nullopt;
      if (escalation->status != CliEscalationStatus::pending) return Outcome{std::move(*escalation), false};
      escalation->status = approved ? CliEscalationStatus::approved : CliEscalationStatus::denied;
      escalation->resolved_at = now_i64();
      Json& metadata = metadata_object(escalation->metadata);
      if (scope) metadata["approvedScope"] = *scope;
      if (note && !is_blank(*note)) metadata["resolutionNote"] = *note;
      return Outcome{upsert_escalation_record_in_store(store, std::move(*escalation)), true};
    });
  }
  if (!resolved) return fail(resolved.error());
  if (!*resolved) return fail(not_found());

  CliEscalationResolution resolution;
  resolution.escalation = std::move((*resolved)->escalation);
  resolution.changed = (*resolved)->changed;
  auto execution = stored_execution(resolution.escalation);
  if (!execution) return fail(execution.error());
  if (!resolution.changed || !*execution) {
    resolution.execution = std::move(*execution);
    return resolution;
  }
  apply_resolution_to_execution(**execution, resolution.escalation, approved, scope, note);
  auto saved = process_store::upsert_cli_execution_record(state, std::move(**execution));
  if (!saved) return fail(saved.error());
  resolution.execution = std::move(*saved);
  return resolution;
}

}  // namespace vantor::cli_runtime::policy
