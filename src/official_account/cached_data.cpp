#include "official_account/cached_data.h"

#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/settings_data.h"
#include "base/async.h"
#include "base/clock.h"
#include "official_account/ai_auth_refresh.h"
#include "official_account/call_records.h"
#include "official_account/points.h"
#include "official_account/requests.h"
#include "official_account/session_access.h"
#include "official_account/settings_update.h"
#include "official_account/source_binding.h"
#include "http_utils/debug_trace.h"
#include "official_support/requests.h"
#include "official_support/session.h"
#include "official_support/source_sync.h"
#include "persistence/store_access.h"
#include "state/managed_handle.h"

namespace vantor::official_account {

namespace {

Result<Json> settings_copy(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
}

Json account_data_object(const Json& settings, bool changed) {
  return Json{{"user", cached_official_user(settings)},
              {"points", cached_official_points(settings)},
              {"models", auth::official_settings_models(settings)},
              {"records", auth::official_settings_json_array(settings, "vantor_auth_call_records_json")},
              {"refreshedAt", now_iso()},
              {"stale", !changed}};
}

// An answer whose envelope says the call failed (the service down, a refused call) is
// not the user's profile.
bool answer_says_failure(const Json& answer) {
  if (!answer.is_object()) return false;
  auto flag = answer.find("success");
  return flag != answer.end() && flag->is_boolean() && !flag->get<bool>();
}

void run_background_refresh(const std::shared_ptr<const state::AppHandle>& app, AppState& state) {
  try {
    auto refreshed = refresh_official_cached_data(*app, state);
    if (!refreshed && !refreshed.error().is(ErrorKind::signed_out)) {
      http_utils::debug_trace::write_stderr_line("[Vantor official refresh] " + refreshed.error().message());
    }
  } catch (const std::exception& failure) {
    http_utils::debug_trace::write_stderr_line(std::string("[Vantor official refresh] ") + failure.what());
  }
  state.official_refresh_running.store(false);
}

}  // namespace

std::vector<Json> fetch_official_models_with_recovery(const state::AppHandle& app, AppState& state, Json& settings,
                                                      std::optional<std::uint64_t> expected_generation) {
  auto reply = run_authenticated_official_request_inner(app, state, settings, "GET", "/models", std::nullopt, true,
                                                        expected_generation);
  if (reply) {
    auto items = official_support::response_items::collect_items(*reply);
    if (items && !items->empty()) return std::move(*items);
  }
  return auth::official_settings_models(settings);
}

Result<Json> fetch_remote_official_points(const state::AppHandle& app, AppState& state, Json& settings,
                                         std::optional<std::uint64_t> expected_generation) {
  auto reply = run_authenticated_official_request_inner(app, state, settings, "GET", "/users/me/points", std::nullopt,
                                                        true, expected_generation);
  if (!reply) return fail(reply.error());
  auto snapshot = normalize_official_points_payload(official_support::official_unwrap_response_payload(*reply));
  if (!snapshot) return fail(kPointsUnrecognised);
  return std::move(*snapshot);
}

Result<Json> refresh_official_cached_data(const state::AppHandle& app, AppState& state) {
  log_official_auth(state, "background-refresh", "refresh_official_cached_data invoked");
  auto generation = auth::auth_generation(state);
  if (!generation) return fail(generation.error());
  auto copied = settings_copy(state);
  if (!copied) return fail(copied.error());
  // The service's answers take a while; the store keeps what changed meanwhile in the
  // keys this refresh leaves as it read them.
  const Json read = *copied;
  Json settings = std::move(*copied);
  if (!official_session_logged_in(settings)) return fail(ErrorKind::signed_out, kOfficialNotSignedIn);

  if (official_session_needs_refresh(settings)) {
    auto refreshed =
        refresh_official_auth_session_with_lock(app, state, settings, false, "cache-refresh", *generation);
    if (!refreshed) return fail(refreshed.error());
  }

  // Profile: the service's user object becomes the session's "user".
  auto profile = run_authenticated_official_request_inner(app, state, settings, "GET", "/users/me", std::nullopt, true,
                                                          *generation);
  const bool profile_answered = profile && !answer_says_failure(*profile);
  bool changed = profile_answered;
  if (profile_answered) {
    if (auto session = auth::official_settings_session(settings)) {
      (*session)["user"] = official_support::official_unwrap_response_payload(*profile);
      (*session)["updatedAt"] = now_ms();
      official_support::upsert_official_settings_session(settings, session);
      sync_official_route_credentials(settings);
    }
  }

  if (auto points = fetch_remote_official_points(app, state, settings, *generation)) {
    auth::write_settings_json_value(settings, "vantor_auth_points_json", *points);
    changed = true;
  }

  auto models = fetch_official_models_with_recovery(app, state, settings, *generation);
  if (!models.empty()) {
    auth::write_settings_json_array(settings, "vantor_official_models_json", models);
    official_support::official_sync_source_into_settings(settings, models, false);
    changed = true;
  }

  if (auto records = fetch_remote_official_call_records(app, state, settings, *generation)) {
    auth::write_settings_json_array(settings, "vantor_auth_call_records_json", *records);
    changed = true;
  }

  Json data = account_data_object(settings, changed);
  auto applied = apply_official_settings_update(app, state, settings, "official-background-refresh", data, true,
                                                *generation, &read);
  if (!applied) return fail(applied.error());
  return data;
}

bool official_points_need_silent_refresh(const Json& settings) {
  if (!official_session_logged_in(settings)) return false;
  auto cached = auth::official_settings_points(settings);
  if (!cached) return true;
  auto snapshot = normalize_official_points_payload(*cached);
  if (!snapshot) return true;
  // The snapshot always holds its stamp as a number.
  auto refreshed_at = value_as_i64((*snapshot)["refreshedAtMs"]);
  if (!refreshed_at || *refreshed_at <= 0) return true;
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms(), *refreshed_at, &age)) age = INT64_MIN;
  return age > 59'999;
}

void spawn_official_cached_data_refresh(std::shared_ptr<const state::AppHandle> app, AppState& state) {
  try {
    base::post_blocking([app = std::move(app), &state] { run_background_refresh(app, state); });
  } catch (...) {
    state.official_refresh_running.store(false);
    throw;
  }
}

bool trigger_official_cached_data_refresh(std::shared_ptr<const state::AppHandle> app, AppState& state) {
  bool idle = false;
  if (!state.official_refresh_running.compare_exchange_strong(idle, true)) return false;
  spawn_official_cached_data_refresh(std::move(app), state);
  return true;
}

bool trigger_official_cached_data_refresh(std::shared_ptr<const state::AppHandle> app) {
  if (!app) return false;
  AppState* state = vantor::state::managed_state(*app);
  if (!state) return false;
  return trigger_official_cached_data_refresh(std::move(app), *state);
}

Result<Json> refresh_official_pricing_cache(const state::AppHandle& app, AppState& state) {
  auto copied = settings_copy(state);
  if (!copied) return fail(copied.error());
  const Json read = *copied;
  Json settings = std::move(*copied);
  auto reply = official_support::run_official_public_json_request(settings, "GET", "/models/pricing", std::nullopt);
  if (!reply) return fail(reply.error());
  Json pricing = official_support::official_unwrap_response_payload(*reply);
  auto groups = pricing.is_object() ? pricing.find("groups") : pricing.end();
  if (!pricing.is_object() || groups == pricing.end() || !groups->is_array() || groups->empty()) {
    return fail(kPricingUnrecognised);
  }
  auth::write_settings_json_value(settings, "vantor_official_pricing_json", pricing);
  auto applied = apply_official_settings_update(app, state, settings, "official-pricing-startup-refresh",
                                                Json{{"pricing", pricing}}, false, 0, &read);
  if (!applied) return fail(applied.error());
  return pricing;
}

}  // namespace vantor::official_account
