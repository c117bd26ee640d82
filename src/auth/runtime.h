// src/auth/runtime.h
//
// Operations on the sign-in runtime held in the application state. Each takes the
// runtime's own lock only for its field changes and the snapshot (never the store
// lock at the same time); the "[auth]" trace line and the two events
// ("auth:state-changed", then "auth:data-changed") follow after the lock is released.
// A poisoned lock fails every operation with "Auth runtime lock is poisoned".
#pragma once

#include <cstdint>
#include <string_view>

#include "auth/runtime_types.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::auth {

inline constexpr const char* kAuthRuntimePoisoned = "Auth runtime lock is poisoned";

Result<std::uint64_t> auth_generation(AppState& state);
Result<bool> auth_generation_matches(AppState& state, std::uint64_t generation);
// Raises the generation by one (saturating) and traces the reason; no events.
Result<std::uint64_t> bump_auth_generation(AppState& state, std::string_view reason);

Result<AuthStateSnapshot> auth_state_snapshot(AppState& state);

// Status refreshing; nothing else changes.
Result<AuthStateSnapshot> mark_auth_refreshing(const state::AppHandle& app, AppState& state);
// Status degraded (anonymous without session and refresh token); reason, error and
// kind set.
Result<AuthStateSnapshot> mark_auth_degraded(const state::AppHandle& app, AppState& state, std::string_view message,
                                             AuthErrorKind kind);
// Generation + 1, status reauthRequired, session and refresh token dropped, reason
// and error set with kind reauthRequired; the cached cloud data stays.
Result<AuthStateSnapshot> mark_auth_reauth_required(const state::AppHandle& app, AppState& state,
                                                    std::string_view message);
// Back to the initial runtime, keeping the generation.
Result<AuthStateSnapshot> mark_auth_logged_out(const state::AppHandle& app, AppState& state);

// "auth:state-changed" with the snapshot, then "auth:data-changed"; emission failures
// are ignored.
void emit_auth_snapshot(const state::AppHandle& app, const AuthStateSnapshot& snapshot);

// "[auth] <event> <message>" to the debug trace.
void log_auth_runtime(AppState& state, std::string_view event, std::string_view message);

}  // namespace vantor::auth
