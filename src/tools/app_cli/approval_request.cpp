#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "persistence/store_access.h"
#include "record_io/request.h"
#include "runtime/approval_runtime.h"
#include "store/app_store.h"
#include "tools/app_cli/app_cli_executor.h"

namespace vantor::tools::app_cli {

namespace {

constexpr std::int64_t kDefaultApprovalTimeoutMs = 30 * 60 * 1000;
constexpr std::int64_t kMinApprovalTimeoutMs = 1000;
constexpr std::int64_t kMaxApprovalTimeoutMs = 6 * 60 * 60 * 1000;

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::ApprovalInput, "ApprovalRequestInput",
    optional("title", &R::title), optional("summary", &R::summary), optional("description", &R::description),
    optional("body", &R::body), optional("details", &R::details), optional("decisionType", &R::decision_type),
    optional("priority", &R::priority), optional("riskLevel", &R::risk_level),
    optional("options", &R::options), optional("proposedAction", &R::proposed_action),
    optional("timeoutMs", &R::timeout_ms), optional("waitForDecision", &R::wait_for_decision));

}  // namespace vantor

namespace vantor::tools::app_cli {

namespace {

std::int64_t approval_timeout_ms(std::optional<std::int64_t> value) {
  if (!value || *value < 0) return kDefaultApprovalTimeoutMs;
  return std::clamp(*value, kMinApprovalTimeoutMs, kMaxApprovalTimeoutMs);
}

std::optional<std::string> approval_text(std::initializer_list<const std::optional<std::string>*> texts) {
  for (const std::optional<std::string>* text : texts) {
    if (auto trimmed = normalize_optional_string(*text)) return trimmed;
  }
  return std::nullopt;
}

// A docket's session must be a collaboration session, and the workflow tool's session
// is usually a chat session: that one would make every request fail, so the docket is
// tied to the call's session only when it is a collaboration session.
Result<std::string> docket_session_id(const AppState& state, std::optional<std::string_view> session_id) {
  if (!session_id) return std::string();
  return persistence::with_store(state, [&](const store::AppStore& store) {
    const bool collaboration = std::any_of(store.collab_sessions.begin(), store.collab_sessions.end(),
                                           [&](const auto& session) { return session.id == *session_id; });
    return collaboration ? std::string(*session_id) : std::string();
  });
}

}  // namespace

Result<Json> AppCliExecutor::handle_approval_request(const Json& payload) const {
  auto input = record_io::read_request<ApprovalInput>(payload);
  if (!input) return fail(std::move(input.error()));
  return request_approval(*input);
}

Result<Json> AppCliExecutor::request_approval(const ApprovalInput& input) const {
  const std::string title = approval_text({&input.title}).value_or("需要人工审批");
  const std::string summary = approval_text({&input.summary, &input.description}).value_or(title);
  const std::string body = approval_text({&input.body, &input.details}).value_or(summary);
  const bool wait = input.wait_for_decision.value_or(true);
  const std::int64_t timeout_ms = approval_timeout_ms(input.timeout_ms);
  const std::string approval_call_id = call_id ? std::string(*call_id) : "approval-call-" + std::to_string(now_ms());

  auto docket_session = docket_session_id(state, session_id);
  if (!docket_session) return fail(std::move(docket_session.error()));
  Json request = {{"body", body},
                  {"callId", approval_call_id},
                  {"decisionType", approval_text({&input.decision_type}).value_or("approve_reject")},
                  {"priority", approval_text({&input.priority}).value_or("normal")},
                  {"riskLevel", approval_text({&input.risk_level}).value_or("medium")},
                  {"sessionId", std::move(*docket_session)},
                  {"sourceId", approval_call_id},
                  {"sourceKind", "agent_approval"},
                  {"summary", summary},
                  {"title", title}};
  request["proposedAction"] = input.proposed_action
                                  ? input.proposed_action->value
                                  : Json{{"callId", approval_call_id}, {"kind", "agent_approval"}};
  if (input.options) {
    Json options = Json::array();
    for (const record_io::JsonObject& option : *input.options) options.push_back(option.value);
    request["options"] = std::move(options);
  }

  auto docket = call_channel("team-runtime:create-review-docket", std::move(request));
  if (!docket) return docket;
  const auto id_field = docket->is_object() ? docket->find("id") : docket->end();
  if (!docket->is_object() || id_field == docket->end() || !id_field->is_string()) {
    return fail("approval.request did not receive a docket id");
  }
  const std::string docket_id = id_field->get<std::string>();
  Json result = {{"approvalId", docket_id}, {"docket", *docket}, {"status", "pending"}, {"success", true}};
  if (!wait) return result;

  auto waiter = runtime::approval_runtime::register_review_docket_waiter(state, docket_id);
  if (!waiter) return fail(std::move(waiter.error()));
  Json decision;
  switch (waiter->receive_for(std::chrono::milliseconds(timeout_ms), decision)) {
    case runtime::OneValueWait::value:
      result["outcome"] = std::move(decision);
      result["status"] = "resolved";
      return result;
    case runtime::OneValueWait::closed:
      return fail("approval.request waiter disconnected");
    case runtime::OneValueWait::timed_out:
      break;
  }
  if (auto cleared = runtime::approval_runtime::clear_review_docket_waiters(state, docket_id); !cleared) {
    return fail(std::move(cleared.error()));
  }
  result["message"] = "approval.request timed out before the user made a decision";
  result["status"] = "timeout";
  result["success"] = false;
  return result;
}

}  // namespace vantor::tools::app_cli
