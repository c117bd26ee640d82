#include "auth/runtime_types.h"

#include <nlohmann/json.hpp>

#include "auth/session_tokens.h"
#include "base/clock.h"
#include "base/payload.h"
#include "http_utils/text.h"

namespace vantor::auth {

namespace {

template <class T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string_view auth_status_json(AuthStatus status) {
  switch (status) {
    case AuthStatus::Anonymous: return "anonymous";
    case AuthStatus::Restoring: return "restoring";
    case AuthStatus::Authenticated: return "authenticated";
    case AuthStatus::Refreshing: return "refreshing";
    case AuthStatus::Degraded: return "degraded";
    case AuthStatus::ReauthRequired: return "reauthRequired";
  }
  return "anonymous";
}

std::string_view auth_status_trace(AuthStatus status) {
  switch (status) {
    case AuthStatus::Anonymous: return "Anonymous";
    case AuthStatus::Restoring: return "Restoring";
    case AuthStatus::Authenticated: return "Authenticated";
    case AuthStatus::Refreshing: return "Refreshing";
    case AuthStatus::Degraded: return "Degraded";
    case AuthStatus::ReauthRequired: return "ReauthRequired";
  }
  return "Anonymous";
}

std::string_view auth_error_kind_json(AuthErrorKind kind) {
  switch (kind) {
    case AuthErrorKind::NetworkTransient: return "networkTransient";
    case AuthErrorKind::ServerTransient: return "serverTransient";
    case AuthErrorKind::UnauthorizedRecoverable: return "unauthorizedRecoverable";
    case AuthErrorKind::ReauthRequired: return "reauthRequired";
    case AuthErrorKind::MalformedResponse: return "malformedResponse";
  }
  return "malformedResponse";
}

std::string_view auth_error_kind_trace(AuthErrorKind kind) {
  switch (kind) {
    case AuthErrorKind::NetworkTransient: return "NetworkTransient";
    case AuthErrorKind::ServerTransient: return "ServerTransient";
    case AuthErrorKind::UnauthorizedRecoverable: return "UnauthorizedRecoverable";
    case AuthErrorKind::ReauthRequired: return "ReauthRequired";
    case AuthErrorKind::MalformedResponse: return "MalformedResponse";
  }
  return "MalformedResponse";
}

OrderedJson AuthStateSnapshot::to_ordered_json() const {
  OrderedJson out = OrderedJson::object();
  out["status"] = auth_status_json(status);
  out["loggedIn"] = logged_in;
  out["session"] = session ? OrderedJson(*session) : OrderedJson(nullptr);
  out["points"] = points ? OrderedJson(*points) : OrderedJson(nullptr);
  out["models"] = OrderedJson(Json(models));
  out["callRecords"] = OrderedJson(Json(call_records));
  out["degradedReason"] = degraded_reason ? OrderedJson(*degraded_reason) : OrderedJson(nullptr);
  out["lastError"] = last_error ? OrderedJson(*last_error) : OrderedJson(nullptr);
  out["lastErrorKind"] = last_error_kind ? OrderedJson(auth_error_kind_json(*last_error_kind)) : OrderedJson(nullptr);
  out["lastRefreshAt"] = last_refresh_at ? OrderedJson(*last_refresh_at) : OrderedJson(nullptr);
  out["nextRefreshAtMs"] = next_refresh_at_ms ? OrderedJson(*next_refresh_at_ms) : OrderedJson(nullptr);
  return out;
}

Json AuthStateSnapshot::to_json() const {
  return Json{{"status", auth_status_json(status)},
              {"loggedIn", logged_in},
              {"session", optional_value(session)},
              {"points", optional_value(points)},
              {"models", models},
              {"callRecords", call_records},
              {"degradedReason", optional_value(degraded_reason)},
              {"lastError", optional_value(last_error)},
              {"lastErrorKind", last_error_kind ? Json(auth_error_kind_json(*last_error_kind)) : Json(nullptr)},
              {"lastRefreshAt", optional_value(last_refresh_at)},
              {"nextRefreshAtMs", optional_value(next_refresh_at_ms)}};
}

AuthStateSnapshot auth_state_snapshot_from_runtime(const AuthRuntimeState& runtime) {
  AuthStateSnapshot snapshot;
  snapshot.status = runtime.status;
  snapshot.logged_in = runtime.secrets.refresh_token.has_value() || runtime.session.has_value();
  if (runtime.session && runtime.session->is_object()) {
    Json session = *runtime.session;
    for (std::string_view key : {"accessToken", "access_token", "refreshToken", "refresh_token", "apiKey", "api_key"}) {
      session.erase(std::string(key));
    }
    snapshot.session = std::move(session);
  }
  snapshot.points = runtime.points;
  snapshot.models = runtime.models;
  snapshot.call_records = runtime.call_records;
  snapshot.degraded_reason = runtime.degraded_reason;
  snapshot.last_error = runtime.last_error;
  snapshot.last_error_kind = runtime.last_error_kind;
  snapshot.last_refresh_at = runtime.last_refresh_at;
  snapshot.next_refresh_at_ms = runtime.next_refresh_at_ms;
  return snapshot;
}

Json auth_data_changed_payload(const AuthStateSnapshot& snapshot) {
  return Json{{"callRecords", snapshot.call_records},
              {"models", snapshot.models},
              {"points", optional_value(snapshot.points)},
              {"updatedAt", now_iso()}};
}

std::optional<Json> projected_session(const std::optional<Json>& session,
                                      const std::optional<std::string>& refresh_token) {
  if (!session || !session->is_object()) return std::nullopt;
  Json projected = *session;
  if (refresh_token && !http_utils::text::trim(*refresh_token).empty()) projected["refreshToken"] = *refresh_token;
  if (!projected.contains("tokenType")) {
    projected["tokenType"] = payload_string(*session, "token_type").value_or("Bearer");
  }
  if (!projected.contains("expiresAt")) projected["expiresAt"] = session_expires_at_ms(session).value_or(0);
  return projected;
}

AuthErrorKind classify_auth_error(const Error& error) {
  const ErrorFacts& facts = error.facts();
  // What the service said of its refusal, its code and its words: a revoked grant or a
  // disabled account is told only there.
  std::string said;
  for (const auto& part : {facts.provider_code, facts.provider_message}) {
    if (part) said += http_utils::text::unicode_lower(http_utils::text::trim(*part)) + '\n';
  }
  auto says = [&](std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles) {
      if (said.find(needle) != std::string::npos) return true;
    }
    return false;
  };
  if (error.is(ErrorKind::signed_out) ||
      says({"invalid_grant", "refresh token revoked", "token revoked", "refresh token reuse", "account disabled",
            "账号已禁用", "invalid refresh token", "refresh token invalid"})) {
    return AuthErrorKind::ReauthRequired;
  }
  const auto status = facts.http_status;
  const auto code = facts.provider_code;
  if (status == 401 || code == "401" || code == "40101" || says({"unauthorized"})) {
    return AuthErrorKind::UnauthorizedRecoverable;
  }
  // No answer came (the client's own failure), or the service timed the request out.
  if (facts.transport_code || status == 408) return AuthErrorKind::NetworkTransient;
  if (status && *status >= 500 && *status <= 599) return AuthErrorKind::ServerTransient;
  return AuthErrorKind::MalformedResponse;
}

AuthStatus status_for_session(const std::optional<Json>& session, const std::optional<std::string>& refresh_token) {
  if (session_access_token(session)) return AuthStatus::Authenticated;
  if (refresh_token) return AuthStatus::Restoring;
  if (session) return AuthStatus::Degraded;
  return AuthStatus::Anonymous;
}

}  // namespace vantor::auth
