// src/auth/runtime_types.h
//
// The in-memory sign-in state of the cloud account and its token-free snapshot.
// Plain values: the application state keeps one `AuthRuntimeState` behind a lock of
// its own (see auth/runtime.h for the operations that change it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::auth {

enum class AuthStatus { Anonymous, Restoring, Authenticated, Refreshing, Degraded, ReauthRequired };

enum class AuthErrorKind { NetworkTransient, ServerTransient, UnauthorizedRecoverable, ReauthRequired, MalformedResponse };

// "anonymous", "restoring", ... "reauthRequired".
std::string_view auth_status_json(AuthStatus status);
// "Anonymous", "Restoring", ... (debug trace lines only).
std::string_view auth_status_trace(AuthStatus status);
std::string_view auth_error_kind_json(AuthErrorKind kind);
std::string_view auth_error_kind_trace(AuthErrorKind kind);

// The secrets of the session that never leave the runtime through a snapshot.
struct AuthSecretBundle {
  std::optional<std::string> refresh_token;
  bool operator==(const AuthSecretBundle&) const = default;
};

struct AuthRuntimeState {
  AuthStatus status = AuthStatus::Anonymous;
  // Bumped on sign-in, session change, logout and forced re-authentication, so a
  // refresh started before one of those can be discarded. Never reset, never saved.
  std::uint64_t generation = 0;
  std::optional<Json> session;  // the cloud session object, tokens included
  AuthSecretBundle secrets;
  std::optional<Json> points;
  std::vector<Json> models;
  std::vector<Json> call_records;
  std::optional<std::string> degraded_reason;
  std::optional<std::string> last_error;
  std::optional<AuthErrorKind> last_error_kind;
  std::optional<std::string> last_refresh_at;     // decimal epoch milliseconds
  std::optional<std::int64_t> next_refresh_at_ms;  // session expiry minus five minutes
};

// The runtime without tokens, for the front end and other subsystems.
struct AuthStateSnapshot {
  AuthStatus status = AuthStatus::Anonymous;
  bool logged_in = false;
  std::optional<Json> session;  // an object without its token and key members
  std::optional<Json> points;
  std::vector<Json> models;
  std::vector<Json> call_records;
  std::optional<std::string> degraded_reason;
  std::optional<std::string> last_error;
  std::optional<AuthErrorKind> last_error_kind;
  std::optional<std::string> last_refresh_at;
  std::optional<std::int64_t> next_refresh_at_ms;

  bool operator==(const AuthStateSnapshot&) const = default;

  // The eleven keys in their fixed order: status, loggedIn, session, points, models,
  // callRecords, degradedReason, lastError, lastErrorKind, lastRefreshAt,
  // nextRefreshAtMs. Absent values are null.
  OrderedJson to_ordered_json() const;
  // The same as a generic JSON value (keys sorted).
  Json to_json() const;
};

// Builds the snapshot of a runtime the caller holds locked.
AuthStateSnapshot auth_state_snapshot_from_runtime(const AuthRuntimeState& runtime);

// {"callRecords","models","points","updatedAt"} of "auth:data-changed".
Json auth_data_changed_payload(const AuthStateSnapshot& snapshot);

// The session as it is written back into the settings: the refresh token put in,
// "tokenType" and "expiresAt" filled in when missing. Absent for anything but an
// object.
std::optional<Json> projected_session(const std::optional<Json>& session,
                                      const std::optional<std::string>& refresh_token);

// Which kind of failure an error is, by its kind and the facts of the service's answer,
// never by its wording (first matching group wins: a session that needs a new sign-in
// (`signed_out`) or a service that names a revoked grant or a disabled account →
// reauthRequired; status 401 or the service's unauthorized code → unauthorizedRecoverable;
// no answer at all (the client's failure) or 408 → networkTransient; 5xx →
// serverTransient; else malformedResponse). A 401 whose words mention the server is a
// refused sign-in, and a text that happens to hold "500" is no server fault.
AuthErrorKind classify_auth_error(const Error& error);

// The status a freshly loaded or synced session gives: authenticated with an access
// token, restoring with only a refresh token, degraded with a session and neither,
// anonymous without a session.
AuthStatus status_for_session(const std::optional<Json>& session, const std::optional<std::string>& refresh_token);

}  // namespace vantor::auth
