#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/cli_runtime/channel.h"
#include "commands/kestrix/task_drafts.h"
#include "commands/runtime_collab/frame.h"
#include "commands/runtime_collab/runtime_collab.h"
#include "events/runtime_events.h"
#include "persistence/store_access.h"
#include "runtime/approval_runtime.h"
#include "runtime/collab_runtime.h"
#include "store/app_store.h"

namespace vantor::commands::runtime_collab {

namespace {

using runtime::approval_runtime::RuntimeApprovalRecord;
using runtime_records::ReviewDecisionRecord;
using runtime_records::ReviewDocketRecord;

constexpr std::string_view kDocketChangedEvent = "runtime:review-docket-changed";

// The kind of a docket's proposed action: its string "kind", else empty.
std::string_view proposed_action_kind(const Json& action) {
  if (!action.is_object()) return {};
  const auto kind = action.find("kind");
  if (kind == action.end() || !kind->is_string()) return {};
  return kind->get_ref<const std::string&>();
}

std::string_view proposed_action_kind(const std::optional<Json>& action) {
  return action ? proposed_action_kind(*action) : std::string_view{};
}

// Settling these grants the agent a right (a command-line escalation) or answers an
// approval the agent itself is waiting on, so only the user may decide, skip or archive
// them.
bool settled_only_by_the_user(std::string_view kind) { return kind == "cli_escalation" || kind == "agent_approval"; }

// These carry out a privileged action when approved; the program raises them itself
// (through `create_review_docket`), never a channel caller, who could dress one up under
// a harmless title.
bool raised_only_by_the_program(std::string_view kind) {
  return kind == "cli_escalation" || kind == "kestrix_task_draft";
}

void emit_docket_changed(const state::AppHandle& app, Json payload) {
  events::emit_runtime_event_with_lineage(app, kDocketChangedEvent, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::move(payload));
}

Json approval_value(const std::optional<RuntimeApprovalRecord>& approval) {
  return approval ? write_record_value(*approval) : Json(nullptr);
}

// The request's call id: its own "callId" (trimmed), else a string "callId" of an object
// "proposedAction", taken as it stands.
std::optional<std::string> docket_call_id(const runtime::collab_runtime::ReviewDocketRequest& request) {
  if (request.call_id) return request.call_id;
  if (!request.proposed_action) return std::nullopt;
  const Json& action = request.proposed_action->value;
  const auto call_id = action.find("callId");
  if (call_id == action.end() || !call_id->is_string()) return std::nullopt;
  return call_id->get<std::string>();
}

RuntimeApprovalRecord docket_approval(const ReviewDocketRecord& docket, std::optional<std::string> call_id) {
  event_contracts::RuntimeApprovalDetails details{
      .type = docket.decision_type,
      .title = docket.title,
      .description = docket.summary,
      .impact = "source=" + docket.source_kind + ", risk=" + docket.risk_level + ", priority=" + docket.priority,
  };
  Json metadata = {
      {"artifactRefs", docket.artifact_refs},
      {"decisionType", docket.decision_type},
      {"docketId", docket.id},
      {"options", docket.options},
      {"priority", docket.priority},
      {"proposedAction", docket.proposed_action.value_or(Json(nullptr))},
      {"riskLevel", docket.risk_level},
      {"sourceId", docket.source_id ? Json(*docket.source_id) : Json(nullptr)},
      {"sourceKind", docket.source_kind},
  };
  return RuntimeApprovalRecord::pending(docket.id, "review_docket", docket.id, docket.decision_type,
                                        std::move(details))
      .with_scope(docket.session_id, docket.task_id, std::nullopt, std::move(call_id))
      .with_metadata(std::move(metadata));
}

// What a decision did beyond recording itself: {"kind", "message", "status"}.
struct ApprovalActionRouteResult {
  std::string kind;
  std::string status;
  std::optional<std::string> message;

  Json to_value() const {
    return {{"kind", kind}, {"message", message ? Json(*message) : Json(nullptr)}, {"status", status}};
  }
};

// A string member of the docket's proposed action, else the docket's source id.
std::optional<std::string> action_target_id(const ReviewDocketRecord& docket, std::string_view key) {
  const auto found = docket.proposed_action->find(key);
  if (found != docket.proposed_action->end() && found->is_string()) return found->get<std::string>();
  return docket.source_id;
}

Result<ApprovalActionRouteResult> route_kestrix_draft(const state::AppHandle& app, AppState& state,
                                                      const ReviewDocketRecord& docket, const std::string& decision) {
  const auto draft_id = action_target_id(docket, "draftId");
  if (!draft_id) return fail("Kestrix 审批项缺少 draftId");
  if (decision != "approved" && decision != "rejected") {
    return ApprovalActionRouteResult{"kestrix_task_draft", "ignored", "该决定不会自动确认或丢弃 Kestrix 草稿。"};
  }
  const bool confirm = decision == "approved";
  auto confirmed = kestrix::handle_task_confirm(app, state, Json{{"confirm", confirm}, {"draftId", *draft_id}});
  if (!confirmed) return fail(std::move(confirmed.error()));
  return ApprovalActionRouteResult{"kestrix_task_draft", "succeeded",
                                   confirm ? "Kestrix 草稿已确认。" : "Kestrix 草稿已丢弃。"};
}

// The escalation is decided by a person here, so the command-line runtime is offered
// the channel as a review decision, which may approve.
Result<ApprovalActionRouteResult> route_cli_escalation(const state::AppHandle& app, AppState& state,
                                                       const ReviewDocketRecord& docket,
                                                       const ReviewDecisionRecord& decision) {
  const auto escalation_id = action_target_id(docket, "escalationId");
  if (!escalation_id) return fail("CLI 审批项缺少 escalationId");
  if (decision.decision != "approved" && decision.decision != "rejected") {
    return ApprovalActionRouteResult{"cli_escalation", "ignored", "该决定不会自动批准或拒绝 CLI 权限。"};
  }
  std::string channel;
  Json request;
  std::string message;
  if (decision.decision == "approved") {
    std::string scope = "once";
    if (decision.selected_option_id) {
      scope = *decision.selected_option_id;
    } else if (const auto fallback = docket.proposed_action->find("defaultScope");
               fallback != docket.proposed_action->end() && fallback->is_string()) {
      scope = fallback->get<std::string>();
    }
    channel = "cli-runtime:approve-escalation";
    request = {{"escalationId", *escalation_id}, {"scope", scope}};
    message = "CLI 权限已按 " + scope + " 范围批准。";
  } else {
    channel = "cli-runtime:deny-escalation";
    request = {{"escalationId", *escalation_id},
               {"reason", decision.comment ? Json(*decision.comment) : Json(nullptr)}};
    message = "CLI 权限请求已拒绝。";
  }
  const ChannelOutcome outcome = cli_runtime::handle_cli_runtime_channel(
      app, state, channel, request, cli_runtime::CliChannelCaller::review_decision);
  if (outcome.is_not_mine()) return fail("CLI 审批处理器不可用");
  if (!outcome.is_value()) return fail(outcome.error_text());
  return ApprovalActionRouteResult{"cli_escalation", "succeeded", std::move(message)};
}

Result<ApprovalActionRouteResult> route_review_decision(const state::AppHandle& app, AppState& state,
                                                        const ReviewDocketRecord& docket,
                                                        const ReviewDecisionRecord& decision) {
  const Json* kind_value = nullptr;
  if (docket.proposed_action && docket.proposed_action->is_object()) {
    const auto found = docket.proposed_action->find("kind");
    if (found != docket.proposed_action->end() && found->is_string()) kind_value = &*found;
  }
  if (kind_value == nullptr) return ApprovalActionRouteResult{"none", "not_applicable", std::nullopt};
  const std::string kind = kind_value->get<std::string>();
  if (kind == "collab_task_completion") {
    return ApprovalActionRouteResult{kind, "already_applied",
                                     "协作任务状态已由审批 runtime 按 onDecisionTaskStatus 回写。"};
  }
  if (kind == "kestrix_task_draft") return route_kestrix_draft(app, state, docket, decision.decision);
  if (kind == "cli_escalation") return route_cli_escalation(app, state, docket, decision);
  if (kind == "agent_approval") {
    return ApprovalActionRouteResult{kind, "resolved", "通用 agent 审批已回填到等待中的 runtime。"};
  }
  return ApprovalActionRouteResult{kind, "unsupported", "审批动作 kind 尚未注册业务处理器。"};
}

// Resolves the docket's approval, wakes its waiters and announces the change, in that
// order; a failure stops before the event.
Result<void> settle_docket(const state::AppHandle& app, AppState& state, const std::string& docket_id,
                           bool confirmed, Json change) {
  auto approval = runtime::approval_runtime::resolve_runtime_approval_by_approval_id(state, docket_id, confirmed);
  if (!approval) return fail(std::move(approval.error()));
  change["runtimeApproval"] = approval_value(*approval);
  if (auto woken = runtime::approval_runtime::resolve_review_docket_waiters(state, docket_id, change); !woken) {
    return woken;
  }
  emit_docket_changed(app, std::move(change));
  return {};
}

}  // namespace

Result<bool> docket_needs_the_user(const AppState& state, const Json& payload) {
  // The decision request holds every key a skip or an archive takes, so one reader serves
  // the three channels; what it refuses, their handlers refuse too.
  auto request = runtime::collab_runtime::read_review_decision_request(payload);
  if (!request) return fail(std::move(request.error()));
  const auto& docket_id = request->docket_id;
  if (!docket_id) return false;
  return persistence::with_store(state, [&](const store::AppStore& store) {
    for (const ReviewDocketRecord& docket : store.review_dockets) {
      if (docket.id == *docket_id) return settled_only_by_the_user(proposed_action_kind(docket.proposed_action));
    }
    return false;
  });
}

Result<Json> create_review_docket_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = runtime::collab_runtime::read_review_docket_request(payload);
  if (!request) return fail(std::move(request.error()));
  if (request->proposed_action) {
    const std::string_view kind = proposed_action_kind(request->proposed_action->value);
    if (raised_only_by_the_program(kind)) return fail("审批动作 " + std::string(kind) + " 只能由应用自身发起");
  }
  auto docket = saved_collab_store_change(
      state, [&](store::AppStore& store) { return runtime::collab_runtime::create_review_docket(store, *request); });
  if (!docket) return fail(std::move(docket.error()));
  auto approval = runtime::approval_runtime::request_runtime_approval(
      state, docket_approval(*docket, docket_call_id(*request)));
  if (!approval) return fail(std::move(approval.error()));
  Json docket_json = write_record_value(*docket);
  emit_docket_changed(app, Json{{"approval", write_record_value(*approval)}, {"docket", docket_json}, {"docketId", docket->id}});
  return docket_json;
}

Result<Json> get_review_docket_value(const state::AppHandle&, AppState& state, const Json& payload) {
  auto request = runtime::collab_runtime::read_review_docket_id_request(payload);
  if (!request) return fail(std::move(request.error()));
  const auto& docket_id = request->docket_id;
  if (!docket_id) return fail("缺少 docketId");
  return persistence::with_store(state, [&](const store::AppStore& store) -> Result<Json> {
    for (const ReviewDocketRecord& docket : store.review_dockets) {
      if (docket.id == *docket_id) return write_record_value(docket);
    }
    return fail("审批项不存在");
  });
}

Result<Json> decide_review_docket_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = runtime::collab_runtime::read_review_decision_request(payload);
  if (!request) return fail(std::move(request.error()));
  auto decision = saved_collab_store_change(
      state, [&](store::AppStore& store) { return runtime::collab_runtime::decide_review_docket(store, *request); });
  if (!decision) return fail(std::move(decision.error()));
  auto docket = persistence::with_store(state, [&](const store::AppStore& store) -> Result<ReviewDocketRecord> {
    for (const ReviewDocketRecord& candidate : store.review_dockets) {
      if (candidate.id == decision->docket_id) return candidate;
    }
    return fail("审批项不存在");
  });
  if (!docket) return fail(std::move(docket.error()));
  auto routed = route_review_decision(app, state, *docket, *decision);
  if (!routed) return fail(std::move(routed.error()));
  const bool confirmed = decision->decision == "approved";
  Json decision_json = write_record_value(*decision);
  Json change = {{"actionResult", routed->to_value()},
                 {"confirmed", confirmed},
                 {"decision", decision_json},
                 {"docketId", decision->docket_id}};
  if (auto settled = settle_docket(app, state, decision->docket_id, confirmed, std::move(change)); !settled) {
    return fail(std::move(settled.error()));
  }
  return decision_json;
}

Result<Json> archive_review_docket_value(const state::AppHandle& app, AppState& state, const Json& payload,
                                         std::string_view status) {
  auto request = runtime::collab_runtime::read_review_docket_id_request(payload);
  if (!request) return fail(std::move(request.error()));
  auto docket = saved_collab_store_change(
      state, [&](store::AppStore& store) { return runtime::collab_runtime::archive_review_docket(store, *request, status); });
  if (!docket) return fail(std::move(docket.error()));
  Json docket_json = write_record_value(*docket);
  Json change = {{"actionResult", {{"kind", "archive"}, {"status", status}}},
                 {"confirmed", false},
                 {"docket", docket_json},
                 {"docketId", docket->id}};
  if (auto settled = settle_docket(app, state, docket->id, false, std::move(change)); !settled) {
    return fail(std::move(settled.error()));
  }
  return docket_json;
}

}  // namespace vantor::commands::runtime_collab
