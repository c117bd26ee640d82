#include "commands/notifications/notifications.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/settings_data.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "official_support/realm.h"
#include "official_support/requests.h"
#include "persistence/store_access.h"
#include "platform/notifications.h"
#include "state/app_state.h"

namespace vantor::commands::notifications {

namespace {

constexpr std::string_view kNotSignedIn = "官方账号未登录";

std::uint64_t clamp_limit(std::optional<std::uint64_t> limit, std::uint64_t fallback) {
  return std::clamp<std::uint64_t>(limit.value_or(fallback), 1, 100);
}

std::string inbox_query(std::uint64_t limit, const std::optional<std::string>& cursor,
                        std::optional<bool> unread_only) {
  std::string query = fmt::format("limit={}", limit);
  if (cursor) {
    std::string_view trimmed = trim_text(*cursor);
    if (!trimmed.empty()) query += "&cursor=" + encode_query_value(trimmed);
  }
  if (unread_only.value_or(false)) query += "&unread_only=1";
  return query;
}

std::string session_user_id(const Json& settings) {
  Json session = auth::official_settings_session(settings).value_or(Json::object());
  Json user = session.is_object() && session.contains("user") ? session["user"] : Json::object();
  for (const auto& [holder, key] : {std::pair{&user, "id"}, std::pair{&user, "userId"},
                                    std::pair{&user, "user_id"}, std::pair{&session, "userId"},
                                    std::pair{&session, "user_id"}}) {
    if (auto id = payload_string(*holder, key)) return *id;
  }
  return "";
}

Result<Json> signed_in_request(AppState& state, std::string_view method, std::string_view path) {
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  return notification_response(*settings, method, path);
}

std::optional<std::string> trimmed_unless_blank(const std::optional<std::string>& text) {
  return text ? normalize_optional_string(*text) : std::nullopt;
}

}  // namespace

Result<Json> notifications_permission_state(const state::AppHandle&) {
  return Json{{"state", "granted"}};
}

Result<Json> notifications_request_permission(const state::AppHandle& app) {
  return notifications_permission_state(app);
}

Result<Json> notifications_show_system(const state::AppHandle&, std::string_view title,
                                       const std::optional<std::string>& body,
                                       const std::optional<std::string>& sound) {
  std::string_view trimmed = trim_text(title);
  if (trimmed.empty()) return fail("title is required");
  platform::notifications::SystemNotification notification{std::string(trimmed),
                                                            trimmed_unless_blank(body),
                                                            trimmed_unless_blank(sound)};
  if (auto shown = platform::notifications::show_system_notification(notification); !shown) {
    return fail(shown.error());
  }
  return Json{{"success", true}};
}

Result<Json> notifications_list_remote(AppState& state, std::optional<std::uint64_t> limit,
                                       std::optional<bool> unread_only) {
  if (auto gate = ensure_notification_auth(state); !gate) return fail(gate.error());
  return signed_in_request(
      state, "GET",
      "/users/me/notifications?" + inbox_query(clamp_limit(limit, 50), std::nullopt, unread_only));
}

Result<Json> notifications_sync_remote(AppState& state, const std::optional<std::string>& cursor,
                                       std::optional<std::uint64_t> limit,
                                       std::optional<bool> unread_only) {
  if (auto gate = ensure_notification_auth(state); !gate) return fail(gate.error());
  return signed_in_request(
      state, "GET",
      "/users/me/notifications/sync?" + inbox_query(clamp_limit(limit, 20), cursor, unread_only));
}

Result<Json> notifications_mark_remote_read(AppState& state, std::string_view notification_id) {
  if (auto gate = ensure_notification_auth(state); !gate) return fail(gate.error());
  std::string_view id = trim_text(notification_id);
  if (id.empty()) return fail("notification_id is required");
  return signed_in_request(state, "POST",
                           "/users/me/notifications/" + encode_query_value(id) + "/read");
}

Result<Json> notifications_mark_all_remote_read(AppState& state) {
  if (auto gate = ensure_notification_auth(state); !gate) return fail(gate.error());
  return signed_in_request(state, "POST", "/users/me/notifications/read-all");
}

std::string encode_query_value(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (unsigned char byte : text) {
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (unreserved) {
      encoded.push_back(static_cast<char>(byte));
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

Result<void> ensure_notification_auth(AppState& state) {
  auto snapshot = auth::auth_state_snapshot(state);
  if (!snapshot || !snapshot->logged_in || snapshot->status == auth::AuthStatus::Anonymous ||
      snapshot->status == auth::AuthStatus::ReauthRequired) {
    return fail(std::string(kNotSignedIn));
  }
  return {};
}

Result<Json> notification_response(const Json& settings, std::string_view method,
                                   std::string_view path) {
  auto response =
      official_support::run_official_json_request_response(settings, method, path, std::nullopt);
  if (!response) return fail(response.error());
  const int status = response->status;
  return Json{{"success", status >= 200 && status <= 299},
              {"status", status},
              {"data", official_support::official_unwrap_response_payload(response->body)},
              {"raw", response->body},
              {"context",
               {{"appSlug", "vantor"},
                {"userId", session_user_id(settings)},
                {"realm", official_support::official_realm_from_settings(settings)},
                {"baseUrl", official_support::official_base_url_from_settings(settings)}}}};
}

}  // namespace vantor::commands::notifications
