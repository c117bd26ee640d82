// src/official_account/session_operations.h
//
// Reading the stored session and the service configuration, asking for a refresh of
// the account data, switching the account realm, signing out, and setting or clearing
// the session directly.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "official_account/account_context.h"

namespace vantor::official_account {

// The built-in QR sign-in state sent when the front end names none.
inline constexpr const char* kDefaultWechatState = "quellmarch-desktop";

// {"success": true, "user": cached user ({} without a session)}.
Result<Json> official_me(const OfficialAccountContext& context);
// {"session": stored session or null, "success": true}.
Result<Json> official_get_session_cached(const OfficialAccountContext& context);
// The bootstrap's answer with the reason "get-session".
Result<Json> official_get_session(const OfficialAccountContext& context);
// The bootstrap's answer with `reason` ("manual" when missing).
Result<Json> official_bootstrap(const OfficialAccountContext& context, const std::optional<std::string>& reason);
// {"activeRealm","appSlug","defaultWechatState","gatewayBase","realms","success"}.
Result<Json> official_get_config(const OfficialAccountContext& context);
// Starts a background refresh of the account data; {"error": "官方账号未登录",
// "success": false} without a signed-in session.
Result<Json> official_refresh(const OfficialAccountContext& context);
// Only while signed out: switches to the `requested` realm, drops that realm's stored
// session and resets the cached account data.
Result<Json> official_set_realm(const OfficialAccountContext& context, const std::optional<std::string>& requested);
// Raises the generation, clears the sign-in state, commits and resets the runtime.
Result<Json> official_logout(const OfficialAccountContext& context);
// Stores `session` as given.
Result<Json> official_set_session(const OfficialAccountContext& context, const Json& session);
// Clears the sign-in state under a new generation.
Result<Json> official_clear_session(const OfficialAccountContext& context);

}  // namespace vantor::official_account
