// src/official_account/wechat_login.h
//
// Signing in with WeChat: a QR-code login session whose status the front end polls
// until the user confirms on the phone, and the sign-in with an authorisation code
// obtained elsewhere. The current QR login is remembered in the settings (the WeChat
// login snapshot) so polling can go on without the front end repeating its id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "official_account/account_context.h"

namespace vantor::official_account {

inline constexpr const char* kWechatLockBroken = "微信登录状态锁已损坏";

// Sets the stored snapshot's "sessionId", "status", "updatedAt" and "raw" (the reply
// without the tokens of its "auth_payload"; and "confirmedAt" on "CONFIRMED") and
// writes it back under `vantor_auth_wechat_login_json`.
void update_wechat_login_snapshot(Json& settings, std::string_view session_id, std::string_view status,
                                  const Json& data);

// Asks the service for a QR login session (with the front end's `login_state`, default
// "quellmarch-desktop") and stores its snapshot; {"data": snapshot, "success": true}.
Result<Json> official_wechat_url(const OfficialAccountContext& context,
                                 const std::optional<std::string>& login_state);
// One status poll of the named login session (else the stored snapshot's), serialised
// with every other poll; a first "CONFIRMED" stores the session and signs the user in.
Result<Json> official_wechat_status(const OfficialAccountContext& context,
                                    const std::optional<std::string>& session_id);
// Sign-in with a WeChat authorisation code.
Result<Json> official_login_wechat_code(const OfficialAccountContext& context, const std::string& code);

}  // namespace vantor::official_account
