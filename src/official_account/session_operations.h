// src/commands/official/session_channels.h
//
// Arms of the cloud-account handler that read the stored session and the service
// configuration, ask for a refresh of the account data, switch the account realm,
// sign out, and set or clear the session directly.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "commands/official/channel_context.h"

namespace vantor::commands::official {

// The built-in QR sign-in state sent when the front end names none.
inline constexpr const char* kDefaultWechatState = "quellmarch-desktop";

// {"success": true, "user": cached user ({} without a session)}.
Result<Json> official_me(const OfficialChannelContext& context);
// {"session": stored session or null, "success": true}.
Result<Json> official_get_session_cached(const OfficialChannelContext& context);
// The bootstrap's answer with the reason "get-session".
Result<Json> official_get_session(const OfficialChannelContext& context);
// The bootstrap's answer with the payload's "reason" ("manual" when missing).
Result<Json> official_bootstrap(const OfficialChannelContext& context);
// {"activeRealm","appSlug","defaultWechatState","gatewayBase","realms","success"}.
Result<Json> official_get_config(const OfficialChannelContext& context);
// Starts a background refresh of the account data; {"error": "官方账号未登录",
// "success": false} without a signed-in session.
Result<Json> official_refresh(const OfficialChannelContext& context);
// Only while signed out: switches to the payload's realm, drops that realm's stored
// session and resets the cached account data.
Result<Json> official_set_realm(const OfficialChannelContext& context);
// Raises the generation, clears the sign-in state, commits and resets the runtime.
Result<Json> official_logout(const OfficialChannelContext& context);
// Stores the payload's "session" (else the whole payload) as given.
Result<Json> official_set_session(const OfficialChannelContext& context);
// Clears the sign-in state under a new generation.
Result<Json> official_clear_session(const OfficialChannelContext& context);

}  // namespace vantor::commands::official
