// src/official_account/sign_in.h
//
// Signing in to the cloud service with a phone number and an SMS code, and the
// completion every sign-in shares: the reply becomes the stored session of the realm in
// force, the account gets an AI key, the model routes follow it, the auth generation
// moves on and the settings are committed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "official_account/account_context.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::official_account {

// How one caller of the sign-in completion names its steps.
struct OfficialSignInLabels {
  std::string_view generation_reason;  // e.g. "login-sms"
  std::string_view update_source;      // e.g. "official-login-sms"
  std::string_view log_mode;           // e.g. "sms-login"
};

// Stores the session normalised from `reply` in `settings` (the store's settings as
// read before the service was asked), ensures its AI key, binds the routes, raises the
// generation and commits what it changed of them; then emits
// "vantor-auth:session-updated" once more and starts a background refresh. Answers
// {"routeSynced": true, "session", "success": true} or the failing step's error text;
// nothing is stored before the generation was raised.
Result<Json> complete_official_sign_in(const state::AppHandle& app, AppState& state, Json settings,
                                       const Json& reply, const OfficialSignInLabels& labels);

// The "login-success" trace detail: presence flags of the tokens and the expiry, never
// a token value.
std::string official_sign_in_log_detail(std::string_view mode, const std::optional<Json>& session);

// An SMS sign-in as the front end asks for it: signing in to an existing account, or
// registering a new one (with an optional invite code).
struct OfficialSmsSignIn {
  bool registering = false;
  std::string phone;
  std::string code;
  std::optional<std::string> invite_code;
};

// {"success": true} once the service answered at all; {"error", "success": false}
// when no answer came.
Result<Json> official_send_sms_code(const OfficialAccountContext& context, const std::string& phone);
// Signs in (or registers) with the phone and the SMS code.
Result<Json> official_sms_sign_in(const OfficialAccountContext& context, const OfficialSmsSignIn& request);

}  // namespace vantor::official_account
