// src/commands/official/sign_in.h
//
// Signing in to the cloud service with a phone number and an SMS code, and the
// completion every sign-in shares: the reply becomes the stored session of the realm in
// force, the account gets an AI key, the model routes follow it, the auth generation
// moves on and the settings are committed.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/official/channel_context.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::commands::official {

// How one caller of the sign-in completion names its steps.
struct OfficialSignInLabels {
  std::string_view generation_reason;  // e.g. "login-sms"
  std::string_view update_source;      // e.g. "official-login-sms"
  std::string_view log_mode;           // e.g. "sms-login"
};

// Stores the session normalised from `reply` in `settings`, ensures its AI key, binds
// the routes, raises the generation and commits; then emits
// "vantor-auth:session-updated" once more and starts a background refresh. Answers
// {"routeSynced": true, "session", "success": true} or the failing step's error text;
// nothing is stored before the generation was raised.
Result<Json> complete_official_sign_in(const shell::AppHandle& app, AppState& state, Json settings,
                                       const Json& reply, const OfficialSignInLabels& labels);

// The "login-success" trace detail: presence flags of the tokens and the expiry, never
// a token value.
std::string official_sign_in_log_detail(std::string_view mode, const std::optional<Json>& session);

// {"success": true} once the service answered at all; {"error", "success": false}
// without a phone or when no answer came.
Result<Json> official_send_sms_code(const OfficialChannelContext& context);
// "vantor-auth:login-sms" and "vantor-auth:register-sms".
Result<Json> official_sms_sign_in(const OfficialChannelContext& context);

}  // namespace vantor::commands::official
