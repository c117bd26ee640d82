#include "official_account/sign_in.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/settings_data.h"
#include "base/payload.h"
#include "official_account/api_keys.h"
#include "official_account/auth_startup.h"
#include "official_account/bootstrap.h"
#include "official_account/session_access.h"
#include "official_account/settings_update.h"
#include "official_account/source_binding.h"
#include "official_support/requests.h"
#include "official_support/session.h"

namespace vantor::official_account {

namespace {

bool has_text(const Json& session, std::string_view key) { return payload_string(session, key).has_value(); }

}  // namespace

std::string official_sign_in_log_detail(std::string_view mode, const std::optional<Json>& session) {
  const Json empty = Json::object();
  const Json& shown = session ? *session : empty;
  std::int64_t expires_at = 0;
  if (shown.is_object()) {
    if (auto it = shown.find("expiresAt"); it != shown.end()) expires_at = value_as_i64(*it).value_or(0);
  }
  return fmt::format("mode={} sessionAccess={} refreshToken={} expiresAt={}", mode, has_text(shown, "accessToken"),
                     has_text(shown, "refreshToken"), expires_at);
}

Result<Json> complete_official_sign_in(const state::AppHandle& app, AppState& state, Json settings,
                                       const Json& reply, const OfficialSignInLabels& labels) {
  // `settings` were read before the service was asked; the store keeps what changed
  // meanwhile in the keys the sign-in leaves as they were.
  const Json read = settings;
  auto session = official_support::normalize_official_auth_session(reply);
  if (!session) return fail(session.error());
  official_support::upsert_official_settings_session(settings, *session);
  auto key = ensure_official_ai_api_key_in_settings(settings);
  if (!key) return fail(key.error());
  sync_official_route_credentials(settings);
  seed_official_models_from_cache(settings);

  auto generation = auth::bump_auth_generation(state, labels.generation_reason);
  if (!generation) return fail(generation.error());
  // A sign-in answered as done survives a crash: the update writes the tokens and the
  // settings before it returns, and one the disk refuses leaves the earlier state.
  auto applied = apply_official_settings_update(app, state, settings, labels.update_source, std::nullopt, true,
                                                *generation, &read);
  if (!applied) {
    log_official_auth(state, "login-failed", fmt::format("mode={} error={}", labels.log_mode, applied.error()));
    return fail(applied.error());
  }

  // The key step may have put the AI key into the session; answer what was stored.
  auto stored = auth::official_settings_session(settings);
  log_official_auth(state, "login-success", official_sign_in_log_detail(labels.log_mode, stored));
  Json answer{{"routeSynced", true}, {"session", stored ? *stored : Json(nullptr)}, {"success", true}};
  official_support::emit_vantor_auth_session_updated(app, stored);
  (void)start_official_cached_data_refresh(app, state);
  return answer;
}

Result<Json> official_send_sms_code(const OfficialAccountContext& context, const std::string& phone) {
  auto settings = official_working_settings(context.state);
  if (!settings) return official_failure_answer(settings.error().message());
  auto reply = official_support::run_official_public_json_request(*settings, "POST", "/auth/send-sms-code",
                                                                  Json{{"phone", phone}});
  if (!reply) return official_failure_answer(reply.error().message());
  return Json{{"success", true}};
}

Result<Json> official_sms_sign_in(const OfficialAccountContext& context, const OfficialSmsSignIn& request) {
  const bool login = !request.registering;
  const auto& invite = request.invite_code;
  auto settings = official_working_settings(context.state);
  if (!settings) return fail(settings.error());
  Json body{{"code", request.code}, {"invite_code", invite ? Json(*invite) : Json(nullptr)}, {"phone", request.phone}};
  auto reply = official_support::run_official_public_json_request(
      *settings, "POST", login ? "/auth/login/sms" : "/auth/register/sms", std::move(body));
  if (!reply) return fail(reply.error());
  const OfficialSignInLabels labels =
      login ? OfficialSignInLabels{"login-sms", "official-login-sms", "sms-login"}
            : OfficialSignInLabels{"register-sms", "official-register-sms", "sms-register"};
  return complete_official_sign_in(context.app, context.state, std::move(*settings), *reply, labels);
}

}  // namespace vantor::official_account
