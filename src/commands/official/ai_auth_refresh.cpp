#include "commands/official/ai_auth_refresh.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "commands/official/session_access.h"
#include "http_utils/curl_requests.h"
#include "http_utils/error_details.h"
#include "http_utils/text.h"
#include "official_support/realm.h"
#include "official_support/settings_data.h"
#include "persistence/store_access.h"

namespace vantor::commands::official {

namespace {

Result<Json> settings_copy_for_ai_refresh(AppState& state) {
  return persistence::with_store(state, [](const AppStore& store) { return store.settings; });
}

}  // namespace

Result<Json> refresh_official_auth_session_with_lock(const shell::AppHandle&, AppState&, Json&, bool,
                                                     std::string_view, std::optional<std::uint64_t>) {
  return fail("official session refresh is not available");
}

Result<std::optional<std::string>> refresh_official_auth_for_ai_request(const shell::AppHandle& app,
                                                                       AppState& state, std::string_view url,
                                                                       const std::optional<std::string>& credential,
                                                                       std::string_view reason) {
  auto generation = auth::auth_generation(state);
  if (!generation) return fail(generation.error());
  auto settings = settings_copy_for_ai_refresh(state);
  if (!settings) return fail(settings.error());

  const std::string base = http_utils::normalize_base_url(official_support::official_base_url_from_settings(*settings));
  const std::string request_url = http_utils::normalize_base_url(url);
  if (base.empty() || !request_url.starts_with(base)) return std::optional<std::string>();

  const auto api_key = official_support::official_ai_api_key_from_settings(*settings);
  const auto access_token = official_support::official_access_token_from_settings(*settings);
  bool signed_in_credential = false;
  if (api_key) {
    const std::string_view carried = credential ? http_utils::text::trim(*credential) : std::string_view();
    signed_in_credential = carried.empty() || carried == *api_key || (access_token && carried == *access_token);
  } else {
    signed_in_credential = session_access_token(*settings).has_value();
  }
  if (!signed_in_credential) return std::optional<std::string>();

  // A Gemini-style "?key=" never reaches a trace line.
  const std::string traced_url = http_utils::redact_url_key_param(request_url);
  log_official_auth(state, "ai-401", fmt::format("reason={} url={} attempting token refresh", reason, traced_url));
  auto refreshed = refresh_official_auth_session_with_lock(app, state, *settings, true, "ai-401", *generation);
  if (!refreshed) {
    log_official_auth(state, "ai-401-refresh-failed", fmt::format("url={} error={}", traced_url, refreshed.error()));
    return fail(refreshed.error());
  }

  auto fresh = settings_copy_for_ai_refresh(state);
  if (!fresh) return fail(fresh.error());
  std::optional<std::string> next;
  if (http_utils::text::contains(request_url, "/ai/video-retalk/")) {
    next = official_support::official_access_token_from_settings(*fresh);
    if (!next) next = official_support::official_ai_api_key_from_settings(*fresh);
  } else {
    next = official_support::official_ai_api_key_from_settings(*fresh);
  }
  if (!next || http_utils::text::trim(*next).empty()) {
    log_official_auth(state, "ai-401-refresh-missing-token", fmt::format("url={}", traced_url));
    return fail("登录失效，请重新登录");
  }
  log_official_auth(state, "ai-401-refresh-success", fmt::format("url={}", traced_url));
  return next;
}

}  // namespace vantor::commands::official
