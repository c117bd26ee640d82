#include "official_account/bootstrap.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/settings_data.h"
#include "base/clock.h"
#include "official_account/cached_data.h"
#include "official_account/points.h"
#include "official_account/requests.h"
#include "official_account/session_access.h"
#include "official_account/settings_update.h"
#include "official_support/source_sync.h"
#include "persistence/store_access.h"

namespace vantor::official_account {

namespace {

// The snapshot, or a signed-out one when the runtime cannot be read.
auth::AuthStateSnapshot snapshot_or_signed_out(AppState& state) {
  auto snapshot = auth::auth_state_snapshot(state);
  return snapshot ? *snapshot : auth::AuthStateSnapshot{};
}

Json cached_account_data(const Json& settings, const std::string& error) {
  return Json{{"user", cached_official_user(settings)},
              {"points", cached_official_points(settings)},
              {"models", auth::official_settings_models(settings)},
              {"records", auth::official_settings_json_array(settings, "vantor_auth_call_records_json")},
              {"refreshedAt", now_iso()},
              {"stale", true},
              {"error", error}};
}

Json cleared_account_data(const std::string& error) {
  return Json{{"user", nullptr},          {"points", nullptr},  {"models", Json::array()},
              {"records", Json::array()}, {"refreshedAt", now_iso()}, {"stale", true},
              {"error", error}};
}

}  // namespace

Result<Json> bootstrap_official_auth_session(const state::AppHandle& app, AppState& state, std::string_view reason) {
  log_official_auth(state, "bootstrap", fmt::format("reason={}", reason));
  auto generation = auth::auth_generation(state);
  if (!generation) return fail(generation.error());
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());

  if (!session_access_token(*settings) && !session_refresh_token(*settings)) {
    Json cleared = *settings;
    clear_official_auth_state(cleared);
    (void)apply_official_settings_update(app, state, cleared, "official-bootstrap-cleared", std::nullopt, true,
                                         *generation);
    return Json{{"success", true}, {"loggedIn", false}, {"session", nullptr}, {"reason", std::string(reason)}};
  }

  auto stored_session = persistence::with_store(
      state, [](const store::AppStore& store) { return auth::official_settings_session(store.settings); });
  if (!stored_session) return fail(stored_session.error());
  bool runtime_logged_in = snapshot_or_signed_out(state).logged_in;

  Json data;
  auto refreshed = refresh_official_cached_data(app, state);
  if (refreshed) {
    data = std::move(*refreshed);
  } else {
    const Error& error = refreshed.error();
    if (!*stored_session && !runtime_logged_in) return fail(refreshed.error());
    auto kind = auth::classify_auth_error(error);
    if (kind == auth::AuthErrorKind::ReauthRequired) {
      return Json{{"success", true},
                  {"loggedIn", false},
                  {"session", nullptr},
                  {"data", cleared_account_data(error.message())},
                  {"authState", snapshot_or_signed_out(state).to_json()},
                  {"reason", std::string(reason)}};
    }
    (void)auth::mark_auth_degraded(app, state, error.message(), kind);
    data = cached_account_data(*settings, error.message());
  }
  return Json{{"success", true},
              {"loggedIn", stored_session->has_value() || runtime_logged_in},
              {"session", *stored_session ? **stored_session : Json(nullptr)},
              {"data", std::move(data)},
              {"authState", snapshot_or_signed_out(state).to_json()},
              {"reason", std::string(reason)}};
}

void seed_official_models_from_cache(Json& settings) {
  auto models = auth::official_settings_models(settings);
  auth::write_settings_json_array(settings, "vantor_official_models_json", models);
  if (!models.empty()) official_support::official_sync_source_into_settings(settings, models, false);
}

}  // namespace vantor::official_account
