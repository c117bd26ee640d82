#include "official_account/ai_auth_refresh.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/session_tokens.h"
#include "auth/settings_data.h"
#include "base/clock.h"
#include "official_account/api_keys.h"
#include "official_account/cached_data.h"
#include "official_account/requests.h"
#include "official_account/session_access.h"
#include "official_account/settings_update.h"
#include "official_account/source_binding.h"
#include "http_utils/curl_requests.h"
#include "http_utils/text.h"
#include "official_support/realm.h"
#include "official_support/requests.h"
#include "official_support/session.h"
#include "persistence/store_access.h"

namespace vantor::official_account {

namespace {

constexpr const char* kReauthNeeded = "登录失效，请重新登录";

struct RefreshAttempt {
  const char* path;
  const char* body_key;
};
constexpr std::array<RefreshAttempt, 3> kRefreshAttempts{{
    {"/auth/refresh", "refresh_token"},
    {"/auth/refresh", "refreshToken"},
    {"/auth/refresh-token", "refresh_token"},
}};

// Set while this thread holds the refresh lock. A cloud request made inside a refresh
// (the API-key step, the settings update's model fetch) that is answered 401 reaches
// the transport's 401 hook and so `refresh_official_auth_for_ai_request`; waiting for
// the lock there would wait for this very thread.
thread_local bool holding_refresh_lock = false;

class RefreshLockHold {
 public:
  explicit RefreshLockHold(std::mutex& lock) : guard_(lock) { holding_refresh_lock = true; }
  ~RefreshLockHold() { holding_refresh_lock = false; }
  RefreshLockHold(const RefreshLockHold&) = delete;
  RefreshLockHold& operator=(const RefreshLockHold&) = delete;

 private:
  std::lock_guard<std::mutex> guard_;
};

Result<Json> store_settings_copy(AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool blank_or_missing(const Json& session, std::string_view key) {
  auto found = session.find(key);
  if (found == session.end() || found->is_null()) return true;
  return found->is_string() && http_utils::text::trim(found->get_ref<const std::string&>()).empty();
}

// What a refreshed session takes over from the one it replaces.
void carry_over_session_keys(Json& refreshed, const Json& previous) {
  if (!refreshed.is_object() || !previous.is_object()) return;
  if (auto user = previous.find("user"); user != previous.end()) {
    auto now = refreshed.find("user");
    if (now == refreshed.end() || now->is_null()) refreshed["user"] = *user;
  }
  for (const char* key : {"refreshToken", "apiKey", "tokenType", "expiresAt", "createdAt"}) {
    auto old = previous.find(key);
    if (old != previous.end() && blank_or_missing(refreshed, key)) refreshed[key] = *old;
  }
  refreshed["updatedAt"] = now_ms();
}

// Step 13 of a refresh: the runtime learns how the refresh ended, and a refresh the
// service refuses for good clears the session.
// `read`: the settings the refresh began from (see `apply_official_settings_update`).
Result<Json> refresh_failed(const state::AppHandle& app, AppState& state, Json& settings, const Json& read,
                            const Error& error, std::optional<std::uint64_t> expected_generation) {
  const auto kind = auth::classify_auth_error(error);
  log_official_auth(state, "refresh-failed",
                    fmt::format("kind={} error={}", auth::auth_error_kind_trace(kind), error.message()));
  if (kind == auth::AuthErrorKind::ReauthRequired) {
    clear_official_auth_state(settings);
    (void)apply_official_settings_update(app, state, settings, "official-auth-refresh-failed", std::nullopt,
                                         expected_generation.has_value(), expected_generation.value_or(0), &read);
    (void)auth::mark_auth_reauth_required(app, state, error.message());
  } else if (!error.facts().empty_answer) {
    // An answer without a token says nothing of the session, which stays as it is.
    (void)auth::mark_auth_degraded(app, state, error.message(), kind);
  }
  return fail(error);
}

// The default port of the URL's scheme when it names none.
std::optional<std::uint16_t> effective_port(const boost::urls::url_view& url) {
  if (url.has_port()) return url.port_number();
  const std::string scheme = lower_ascii(url.scheme());
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Whether `request_url` lies under `base_url`: same scheme, host and port, and a path
// equal to the base path or below it at a "/" boundary. A text test ("starts with")
// would also accept look-alike hosts such as "<host>.evil.net" or "<host>@evil.net".
bool url_under_base(std::string_view base_url, std::string_view request_url) {
  auto base = boost::urls::parse_uri(base_url);
  auto request = boost::urls::parse_uri(request_url);
  if (!base || !request) return false;
  if (lower_ascii(base->scheme()) != lower_ascii(request->scheme())) return false;
  if (!base->has_authority() || !request->has_authority()) return false;
  if (lower_ascii(base->encoded_host()) != lower_ascii(request->encoded_host())) return false;
  if (base->encoded_host().empty()) return false;
  auto base_port = effective_port(*base);
  if (!base_port || base_port != effective_port(*request)) return false;
  const std::string_view base_path = without_trailing_slashes(base->encoded_path());
  const std::string_view request_path = request->encoded_path();
  if (!request_path.starts_with(base_path)) return false;
  return request_path.size() == base_path.size() || request_path[base_path.size()] == '/';
}

}  // namespace

Result<Json> refresh_official_auth_session_with_lock(const state::AppHandle& app, AppState& state, Json& settings,
                                                     bool force, std::string_view reason,
                                                     std::optional<std::uint64_t> expected_generation) {
  if (expected_generation) {
    auto current = auth::auth_generation_matches(state, *expected_generation);
    if (!current) return fail(current.error());
    if (!*current) {
      log_official_auth(state, "stale-refresh-skipped",
                        fmt::format("reason={} expectedGeneration={}", reason, *expected_generation));
      return fail("auth generation changed; stale refresh skipped");
    }
  }
  log_official_auth(state, "refresh-request", fmt::format("force={} reason={}", force, reason));

  // Held for the whole refresh, its network calls and its settings update included, so
  // a second caller sees what the first one stored. Always the outermost lock.
  if (holding_refresh_lock) return fail("刷新登录态失败");
  RefreshLockHold refresh_lock(state.official_auth_refresh_lock);

  auto stored = store_settings_copy(state);
  if (!stored) return fail(stored.error());
  merge_official_settings(settings, *stored);
  // The service's answer takes a while; the store keeps what changed meanwhile in the
  // keys this refresh leaves as they are here.
  const Json read = settings;

  // Only a session is refreshed: a caller that waited for the lock and finds the session
  // gone (the refresh before it cleared a revoked one) leaves the status as that refresh
  // set it, rather than "refreshing" with nothing left to end it.
  auto session = auth::official_settings_session(settings);
  if (!session) {
    log_official_auth(state, "refresh-abort", "no session in settings");
    return fail(ErrorKind::signed_out, kOfficialNotSignedIn);
  }
  (void)auth::mark_auth_refreshing(app, state);
  if (!force && !official_session_needs_refresh(settings)) {
    log_official_auth(state, "refresh-skip", "session does not need refresh");
    return std::move(*session);
  }

  auto refresh_token = session_refresh_token(settings);
  if (!refresh_token) {
    return refresh_failed(app, state, settings, read, "当前会话缺少 refresh token", expected_generation);
  }
  auto app_slug = auth::jwt_claim_string(*refresh_token, "appSlug");
  if (!app_slug) app_slug = auth::jwt_claim_string(*refresh_token, "app_slug");
  if (app_slug && *app_slug != "vantor") {
    // A session of the old account realm is no sign-in here: the user signs in again.
    return refresh_failed(app, state, settings, read,
                          Error(fmt::format("旧账号体系登录态不可用于 {}，请重新登录。tokenAppSlug={}", "Vantor", *app_slug),
                                ErrorKind::signed_out),
                          expected_generation);
  }

  const Json previous = *session;
  std::optional<Error> last_error;
  std::optional<Json> refreshed;
  for (const auto& attempt : kRefreshAttempts) {
    auto reply = official_support::run_official_public_json_request_response(
        settings, "POST", attempt.path, Json{{attempt.body_key, *refresh_token}});
    if (!reply) {
      last_error = reply.error();
      continue;
    }
    if (reply->status < 200 || reply->status > 299) {
      last_error = response_error(reply->status, reply->body);
      continue;
    }
    auto normalized = official_support::normalize_official_auth_session(reply->body);
    if (!normalized) {
      last_error = normalized.error();
      continue;
    }
    refreshed = std::move(*normalized);
    break;
  }
  if (!refreshed) {
    return refresh_failed(app, state, settings, read, last_error.value_or(Error("刷新登录态失败")), expected_generation);
  }

  carry_over_session_keys(*refreshed, previous);
  official_support::upsert_official_settings_session(settings, refreshed);
  if (auto ensured = ensure_official_ai_api_key_in_settings(settings); !ensured) {
    return refresh_failed(app, state, settings, read, ensured.error(), expected_generation);
  }
  sync_official_route_credentials(settings);
  log_official_auth(state, "refresh-success",
                    fmt::format("accessToken={} refreshToken={} expiresAt={}",
                                session_access_token(settings).has_value(),
                                session_refresh_token(settings).has_value(),
                                session_expires_at(settings).value_or(0)));

  auto applied = apply_official_settings_update(app, state, settings, fmt::format("official-auth-refresh:{}", reason),
                                                std::nullopt, expected_generation.has_value(),
                                                expected_generation.value_or(0), &read);
  if (!applied) return fail(applied.error());
  return auth::official_settings_session(settings).value_or(Json(nullptr));
}

Result<std::optional<std::string>> refresh_official_auth_for_ai_request(const state::AppHandle& app,
                                                                       AppState& state, std::string_view url,
                                                                       const std::optional<std::string>& credential,
                                                                       std::string_view reason) {
  // Inside a refresh on this thread the 401 stands: no second refresh, no wait.
  if (holding_refresh_lock) return std::optional<std::string>();
  auto generation = auth::auth_generation(state);
  if (!generation) return fail(generation.error());
  auto settings = store_settings_copy(state);
  if (!settings) return fail(settings.error());

  const std::string base = http_utils::normalize_base_url(official_support::official_base_url_from_settings(*settings));
  const std::string request_url = http_utils::normalize_base_url(url);
  if (base.empty() || !url_under_base(base, request_url)) return std::optional<std::string>();

  const auto api_key = auth::official_ai_api_key_from_settings(*settings);
  const auto access_token = auth::official_access_token_from_settings(*settings);
  bool signed_in_credential = false;
  if (api_key) {
    const std::string_view carried = credential ? http_utils::text::trim(*credential) : std::string_view();
    signed_in_credential = carried.empty() || carried == *api_key || (access_token && carried == *access_token);
  } else {
    signed_in_credential = session_access_token(*settings).has_value();
  }
  if (!signed_in_credential) return std::optional<std::string>();

  // Query values named like keys, tokens or secrets never reach a trace line.
  const std::string traced_url = official_support::url_for_trace(request_url);
  log_official_auth(state, "ai-401", fmt::format("reason={} url={} attempting token refresh", reason, traced_url));
  auto refreshed = refresh_official_auth_session_with_lock(app, state, *settings, true, "ai-401", *generation);
  if (!refreshed) {
    log_official_auth(state, "ai-401-refresh-failed", fmt::format("url={} error={}", traced_url, refreshed.error()));
    force_official_reauth(app, state, *generation);
    return fail(ErrorKind::signed_out, kReauthNeeded);
  }

  auto fresh = store_settings_copy(state);
  if (!fresh) return fail(fresh.error());
  std::optional<std::string> next;
  if (http_utils::text::contains(request_url, "/ai/video-retalk/")) {
    next = auth::official_access_token_from_settings(*fresh);
    if (!next) next = auth::official_ai_api_key_from_settings(*fresh);
  } else {
    next = auth::official_ai_api_key_from_settings(*fresh);
  }
  if (!next || http_utils::text::trim(*next).empty()) {
    log_official_auth(state, "ai-401-refresh-missing-token", fmt::format("url={}", traced_url));
    force_official_reauth(app, state, *generation);
    return fail(ErrorKind::signed_out, kReauthNeeded);
  }
  log_official_auth(state, "ai-401-refresh-success", fmt::format("url={}", traced_url));
  return next;
}

}  // namespace vantor::official_account
