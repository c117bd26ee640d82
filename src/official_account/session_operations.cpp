#include "official_account/session_operations.h"

#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/settings_data.h"
#include "base/clock.h"
#include "base/payload.h"
#include "official_account/bootstrap.h"
#include "official_account/cached_data.h"
#include "official_account/requests.h"
#include "official_account/session_access.h"
#include "official_account/settings_update.h"
#include "official_account/source_binding.h"
#include "official_support/realm.h"
#include "official_support/session.h"
#include "official_support/source_sync.h"
#include "persistence/store_access.h"

namespace vantor::official_account {

namespace {

Json session_or_null(const Json& settings) {
  auto session = auth::official_settings_session(settings);
  return session ? std::move(*session) : Json(nullptr);
}

// The per-realm session map; empty for a missing, unparsable or non-object text.
Json stored_realm_sessions(const Json& settings) {
  auto text = payload_string(settings, "vantor_auth_sessions_json");
  if (!text) return Json::object();
  auto parsed = parse_json(*text);
  return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

// Raises the generation under `reason` and commits the copy under the new one.
Result<void> commit_under_new_generation(const OfficialAccountContext& context, const Json& settings,
                                         std::string_view reason, std::string_view source) {
  auto generation = auth::bump_auth_generation(context.state, reason);
  if (!generation) return fail(generation.error());
  return apply_official_settings_update(context.app, context.state, settings, source, std::nullopt, true,
                                        *generation);
}

}  // namespace

Result<Json> official_me(const OfficialAccountContext& context) {
  return persistence::with_store(context.state, [](const store::AppStore& store) {
    return Json{{"success", true}, {"user", cached_official_user(store.settings)}};
  });
}

Result<Json> official_get_session_cached(const OfficialAccountContext& context) {
  return persistence::with_store(context.state, [](const store::AppStore& store) {
    return Json{{"session", session_or_null(store.settings)}, {"success", true}};
  });
}

Result<Json> official_get_session(const OfficialAccountContext& context) {
  return bootstrap_official_auth_session(context.app, context.state, "get-session");
}

Result<Json> official_bootstrap(const OfficialAccountContext& context, const std::optional<std::string>& reason) {
  return bootstrap_official_auth_session(context.app, context.state, reason.value_or("manual"));
}

Result<Json> official_get_config(const OfficialAccountContext& context) {
  return persistence::with_store(context.state, [](const store::AppStore& store) {
    const std::string realm = official_support::official_realm_from_settings(store.settings);
    return Json{{"activeRealm", realm},
                {"appSlug", "vantor"},
                {"defaultWechatState", kDefaultWechatState},
                {"gatewayBase", official_support::official_base_url_from_settings(store.settings)},
                {"realms", official_support::official_realms_payload(realm)},
                {"success", true}};
  });
}

Result<Json> official_refresh(const OfficialAccountContext& context) {
  auto settings = official_working_settings(context.state);
  if (!settings) return fail(settings.error());
  if (!official_session_logged_in(*settings)) return official_failure_answer(kOfficialNotSignedIn);
  const bool started = start_official_cached_data_refresh(context.app, context.state);
  return Json{{"alreadyInFlight", !started}, {"queued", true},           {"requestedAt", now_iso()},
              {"session", session_or_null(*settings)}, {"started", started}, {"success", true}};
}

Result<Json> official_set_realm(const OfficialAccountContext& context,
                                const std::optional<std::string>& requested_realm) {
  const std::string requested = requested_realm.value_or("");
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  // The sessions of both realms live side by side; switching under a signed-in user
  // would leave that user's tokens bound to the other realm's service.
  if (official_session_logged_in(settings)) return fail("切换账号区前请先退出当前账号");
  const std::string realm = official_support::normalize_official_realm(requested);
  if (realm.empty()) return fail("未知账号区");

  Json sessions = stored_realm_sessions(settings);
  sessions.erase(realm);
  if (settings.is_object()) {
    settings["vantor_official_realm"] = realm;
    settings["vantor_official_base_url"] = official_support::official_base_url_for_realm(realm);
    settings["vantor_auth_sessions_json"] = dump_compact_or(sessions, "{}");
    settings["vantor_auth_call_records_json"] = "[]";
    settings["vantor_official_models_json"] = "[]";
    settings["vantor_auth_session_json"] = "";
    settings["vantor_auth_points_json"] = "";
    settings["vantor_auth_wechat_login_json"] = "";
  }
  sync_official_route_credentials(settings);

  const std::string active = official_support::official_realm_from_settings(settings);
  const Json realms = official_support::official_realms_payload(active);
  auto applied = apply_official_settings_update(context.app, context.state, settings, "official-realm-switch",
                                                Json{{"realm", active}, {"realms", realms}}, false, 0);
  if (!applied) return fail(applied.error());
  return Json{{"activeRealm", active}, {"realms", realms}, {"session", session_or_null(settings)}, {"success", true}};
}

Result<Json> official_logout(const OfficialAccountContext& context) {
  log_official_auth(context.state, "logout-request", "manual logout");
  auto generation = auth::bump_auth_generation(context.state, "logout");
  if (!generation) return fail(generation.error());
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  clear_official_auth_state(settings);
  auto applied = apply_official_settings_update(context.app, context.state, settings, "official-logout",
                                                std::nullopt, true, *generation);
  if (!applied) return fail(applied.error());
  (void)auth::mark_auth_logged_out(context.app, context.state);
  return Json{{"routing", {{"cleared", true}}}, {"success", true}};
}

Result<Json> official_set_session(const OfficialAccountContext& context, const Json& session) {
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);

  official_support::upsert_official_settings_session(settings, session);
  sync_official_route_credentials(settings);
  auto models = auth::official_settings_models(settings);
  if (!models.empty()) official_support::official_sync_source_into_settings(settings, models, false);

  auto committed =
      commit_under_new_generation(context, settings, "official-auth-set-session", "official-auth-set-session");
  if (!committed) return fail(committed.error());
  return Json{{"session", session}, {"success", true}};
}

Result<Json> official_clear_session(const OfficialAccountContext& context) {
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  clear_official_auth_state(settings);
  auto committed = commit_under_new_generation(context, settings, "official-auth-clear-session",
                                               "official-auth-clear-session");
  if (!committed) return fail(committed.error());
  return Json{{"success", true}};
}

}  // namespace vantor::official_account
