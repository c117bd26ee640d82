#include "official_account/requests.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/settings_data.h"
#include "official_account/ai_auth_refresh.h"
#include "official_account/session_access.h"
#include "official_account/settings_update.h"
#include "official_account/source_binding.h"
#include "official_support/requests.h"
#include "official_support/session.h"
#include "persistence/store_access.h"

namespace vantor::official_account {

Result<Json> run_authenticated_official_request_inner(const state::AppHandle& app, AppState& state, Json& settings,
                                                      std::string_view method, std::string_view path,
                                                      const std::optional<Json>& body, bool allow_preflight_refresh,
                                                      std::optional<std::uint64_t> expected_generation) {
  if (allow_preflight_refresh && official_session_needs_refresh(settings)) {
    log_official_auth(state, "request-preflight-refresh", fmt::format("path={}", path));
    auto refreshed = refresh_official_auth_session_with_lock(app, state, settings, false, "preflight",
                                                             expected_generation);
    if (!refreshed) return fail(refreshed.error());
  }

  auto reply = official_support::run_official_json_request_response(settings, method, path, body);
  if (!reply) return fail(reply.error());
  if (!official_response_is_unauthorized(reply->status, reply->body)) return std::move(reply->body);

  log_official_auth(state, "request-unauthorized",
                    fmt::format("path={} status={} retrying refresh", path, reply->status));
  auto refreshed = refresh_official_auth_session_with_lock(app, state, settings, true, "retry", expected_generation);
  if (!refreshed) return fail(refreshed.error());

  auto again = official_support::run_official_json_request_response(settings, method, path, body);
  if (!again) return fail(again.error());
  if (!official_response_is_unauthorized(again->status, again->body)) return std::move(again->body);

  const Error message = response_error(again->status, again->body);
  const auto kind = auth::classify_auth_error(message);
  log_official_auth(state, "request-retry-failed",
                    fmt::format("path={} kind={} error={}", path, auth::auth_error_kind_trace(kind), message));
  if (kind == auth::AuthErrorKind::ReauthRequired) {
    clear_official_auth_state(settings);
    (void)apply_official_settings_update(app, state, settings, "official-auth-unauthorized", std::nullopt,
                                         expected_generation.has_value(), expected_generation.value_or(0));
    (void)auth::mark_auth_reauth_required(app, state, message.message());
  } else {
    (void)auth::mark_auth_degraded(app, state, message.message(), kind);
  }
  return fail(message);
}

void clear_official_auth_state(Json& settings) {
  auto previous_key = auth::official_ai_api_key_from_settings(settings).value_or("");
  official_support::upsert_official_settings_session(settings, std::nullopt);
  clear_official_source_binding(settings, previous_key);
  if (!settings.is_object()) return;
  settings["vantor_auth_points_json"] = "";
  settings["vantor_auth_call_records_json"] = "[]";
  settings["vantor_auth_wechat_login_json"] = "";
  settings["vantor_official_models_json"] = "[]";
}

void force_official_reauth(const state::AppHandle& app, AppState& state, std::uint64_t generation) {
  auto copied = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  Json settings = copied ? std::move(*copied) : Json::object();
  clear_official_auth_state(settings);
  // With a stale generation nothing is written; the runtime still asks for a sign-in.
  (void)apply_official_settings_update(app, state, settings, "official-ai-reauth", std::nullopt, true, generation);
  (void)auth::mark_auth_reauth_required(app, state, "登录失效，请重新登录");
}

}  // namespace vantor::official_account
