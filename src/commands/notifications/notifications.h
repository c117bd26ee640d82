#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The notification commands of the front end: the signed-in user's inbox on the cloud
// service (list, sync, mark one read, mark all read), system notifications on the
// desktop, and the notification permission, which is always granted.
namespace vantor::commands::notifications {

// {"state": "granted"}; the operating system is not asked.
Result<Json> notifications_permission_state(const state::AppHandle& app);
// The same body and answer as `notifications_permission_state`.
Result<Json> notifications_request_permission(const state::AppHandle& app);

// Shows a desktop notification with the trimmed title and, when not blank, the trimmed
// body and sound: {"success": true}. A blank title fails with "title is required"; a
// failure to show answers the platform's text.
Result<Json> notifications_show_system(const state::AppHandle& app, std::string_view title,
                                       const std::optional<std::string>& body,
                                       const std::optional<std::string>& sound);

// The inbox commands answer the inbox response object
//   {"context": {"appSlug", "baseUrl", "realm", "userId"}, "data", "raw", "status", "success"}
// whatever the HTTP status; they fail with "官方账号未登录" when the cloud account is not
// signed in (checked first), with "状态锁已损坏" when the store lock is damaged, and with
// the cloud client's text when the request cannot be made.

// GET /users/me/notifications; limit 50 when absent, held to 1..100.
Result<Json> notifications_list_remote(AppState& state, std::optional<std::uint64_t> limit,
                                       std::optional<bool> unread_only);
// GET /users/me/notifications/sync; limit 20 when absent, held to 1..100; a cursor that
// is blank after trimming is left out.
Result<Json> notifications_sync_remote(AppState& state, const std::optional<std::string>& cursor,
                                       std::optional<std::uint64_t> limit,
                                       std::optional<bool> unread_only);
// POST /users/me/notifications/<id>/read; a blank id fails with
// "notification_id is required".
Result<Json> notifications_mark_remote_read(AppState& state, std::string_view notification_id);
// POST /users/me/notifications/read-all.
Result<Json> notifications_mark_all_remote_read(AppState& state);

// The UTF-8 bytes of `text` with everything but A-Z, a-z, 0-9 and "-._~" written as
// "%XX" (upper-case hex).
std::string encode_query_value(std::string_view text);

// Succeeds when the sign-in snapshot says logged in with a status other than anonymous
// or reauthRequired; else fails with "官方账号未登录".
Result<void> ensure_notification_auth(AppState& state);

// Sends one request without a body and shapes the answer into the inbox response object.
Result<Json> notification_response(const Json& settings, std::string_view method,
                                   std::string_view path);

}  // namespace vantor::commands::notifications
