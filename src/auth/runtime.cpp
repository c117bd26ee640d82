#include "auth/runtime.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/runtime_slot.h"
#include "auth/runtime_types.h"
#include "http_utils/debug_trace.h"

namespace vantor::auth {

namespace {

std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// The common order of every status change: change and snapshot under the lock, then
// the trace line and the events.
template <class Change>
Result<AuthStateSnapshot> change_status(const state::AppHandle& app, AppState& state, std::string_view event,
                                        std::string message, Change&& change) {
  auto snapshot = auth::runtime_slot(state).with(
      [&](AuthRuntimeState& runtime) {
        change(runtime);
        return auth_state_snapshot_from_runtime(runtime);
      },
      kAuthRuntimePoisoned);
  if (!snapshot) return snapshot;
  log_auth_runtime(state, event, message);
  emit_auth_snapshot(app, *snapshot);
  return snapshot;
}

}  // namespace

Result<std::uint64_t> auth_generation(AppState& state) {
  return auth::runtime_slot(state).with([](const AuthRuntimeState& runtime) { return runtime.generation; },
                                        kAuthRuntimePoisoned);
}

Result<bool> auth_generation_matches(AppState& state, std::uint64_t generation) {
  return auth::runtime_slot(state).with(
      [&](const AuthRuntimeState& runtime) { return runtime.generation == generation; }, kAuthRuntimePoisoned);
}

Result<std::uint64_t> bump_auth_generation(AppState& state, std::string_view reason) {
  auto bumped = auth::runtime_slot(state).with(
      [](AuthRuntimeState& runtime) { return runtime.generation = saturating_increment(runtime.generation); },
      kAuthRuntimePoisoned);
  if (bumped) log_auth_runtime(state, "generation", fmt::format("reason={} generation={}", reason, *bumped));
  return bumped;
}

Result<AuthStateSnapshot> auth_state_snapshot(AppState& state) {
  return auth::runtime_slot(state).with(
      [](const AuthRuntimeState& runtime) { return auth_state_snapshot_from_runtime(runtime); }, kAuthRuntimePoisoned);
}

Result<AuthStateSnapshot> mark_auth_refreshing(const state::AppHandle& app, AppState& state) {
  return change_status(app, state, "refreshing", "entered refreshing state",
                       [](AuthRuntimeState& runtime) { runtime.status = AuthStatus::Refreshing; });
}

Result<AuthStateSnapshot> mark_auth_degraded(const state::AppHandle& app, AppState& state, std::string_view message,
                                             AuthErrorKind kind) {
  return change_status(app, state, "degraded", fmt::format("kind={} message={}", auth_error_kind_trace(kind), message),
                       [&](AuthRuntimeState& runtime) {
                         runtime.status = runtime.session || runtime.secrets.refresh_token ? AuthStatus::Degraded
                                                                                            : AuthStatus::Anonymous;
                         runtime.degraded_reason = std::string(message);
                         runtime.last_error = std::string(message);
                         runtime.last_error_kind = kind;
                       });
}

Result<AuthStateSnapshot> mark_auth_reauth_required(const state::AppHandle& app, AppState& state,
                                                    std::string_view message) {
  return change_status(app, state, "reauth-required", std::string(message), [&](AuthRuntimeState& runtime) {
    runtime.generation = saturating_increment(runtime.generation);
    runtime.status = AuthStatus::ReauthRequired;
    runtime.session.reset();
    runtime.secrets.refresh_token.reset();
    runtime.degraded_reason = std::string(message);
    runtime.last_error = std::string(message);
    runtime.last_error_kind = AuthErrorKind::ReauthRequired;
  });
}

Result<AuthStateSnapshot> mark_auth_logged_out(const state::AppHandle& app, AppState& state) {
  return change_status(app, state, "logout", "cleared runtime and file-backed auth state",
                       [](AuthRuntimeState& runtime) {
                         AuthRuntimeState fresh;
                         fresh.generation = runtime.generation;
                         runtime = std::move(fresh);
                       });
}

void emit_auth_snapshot(const state::AppHandle& app, const AuthStateSnapshot& snapshot) {
  try {
    app.emit("auth:state-changed", snapshot.to_json());
  } catch (...) {
    // An unreachable window does not undo the change.
  }
  try {
    app.emit("auth:data-changed", auth_data_changed_payload(snapshot));
  } catch (...) {
  }
}

void log_auth_runtime(AppState&, std::string_view event, std::string_view message) {
  // The application's debug trace receives the transport's trace lines too; the
  // messages here never carry a token.
  http_utils::debug_trace::append_debug_trace_global(fmt::format("[auth] {} {}", event, message));
}

}  // namespace vantor::auth
