#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "persistence/store_access.h"
#include "runtime/approval_runtime.h"
#include "store/app_store.h"
#include "tools/app_cli/app_cli_executor.h"

namespace vantor::tools::app_cli {

namespace {

constexpr std::int64_t kDefaultApprovalTimeoutMs = 30 * 60 * 1000;
constexpr std::int64_t kMinApprovalTimeoutMs = 1000;
constexpr std::int64_t kMaxApprovalTimeoutMs = 6 * 60 * 60 * 1000;

std::int64_t approval_timeout_ms(const Json& payload) {
  const auto field = payload_field(payload, "timeoutMs");
  const auto value = field ? json_whole_i64(&*field) : std::nullopt;
  if (!value || *value < 0) return kDefaultApprovalTimeoutMs;
  return std::clamp(*value, kMinApprovalTimeoutMs, kMaxApprovalTimeoutMs);
}

void set_if_absent(Json& object, const char* key, Json value) {
  if (!object.contains(key)) object[key] = std::move(value);
}

// A docket's session must be a collaboration session, and the workflow tool's session
// is usually a chat session: that one would make every request fail, so the docket is
// tied to the call's session only when it is a collaboration session.
Result<std::string> docket_session_id(const AppState& state, std::optional<std::string_view> session_id) {
  if (!session_id) return std::string();
  return persistence::with_store(state, [&](const AppStore& store) {
    const bool collaboration = std::any_of(store.collab_sessions.begin(), store.collab_sessions.end(),
                                           [&](const auto& session) { return session.id == *session_id; });
    return collaboration ? std::string(*session_id) : std::string();
  });
}

}  // namespace

Result<Json> AppCliExecutor::handle_approval_request(const Json& payload) const {
  const std::string title = payload_string(payload, "title").value_or("需要人工审批");
  std::optional<std::string> summary = payload_string(payload, "summary");
  if (!summary) summary = payload_string(payload, "description");
  if (!summary) summary = title;
  std::optional<std::string> body = payload_string(payload, "body");
  if (!body) body = payload_string(payload, "details");
  if (!body) body = summary;
  const auto wait_field = payload_field(payload, "waitForDecision");
  const bool wait = wait_field && wait_field->is_boolean() ? wait_field->get<bool>() : true;
  const std::int64_t timeout_ms = approval_timeout_ms(payload);
  const std::string approval_call_id = call_id ? std::string(*call_id) : "approval-call-" + std::to_string(now_ms());

  Json request = payload.is_object() ? payload : Json::object();
  // The tool's own options and the spellings it folded into summary and body are not
  // the docket's: the docket channel refuses keys it does not take.
  for (const char* key : {"timeoutMs", "waitForDecision", "description", "details"}) request.erase(key);
  set_if_absent(request, "sourceKind", "agent_approval");
  set_if_absent(request, "sourceId", approval_call_id);
  set_if_absent(request, "callId", approval_call_id);
  if (!request.contains("sessionId")) {
    auto docket_session = docket_session_id(state, session_id);
    if (!docket_session) return fail(std::move(docket_session.error()));
    request["sessionId"] = std::move(*docket_session);
  }
  request["title"] = title;
  request["summary"] = *summary;
  request["body"] = *body;
  set_if_absent(request, "decisionType", "approve_reject");
  set_if_absent(request, "priority", "normal");
  set_if_absent(request, "riskLevel", "medium");
  set_if_absent(request, "proposedAction", Json{{"callId", approval_call_id}, {"kind", "agent_approval"}});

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
