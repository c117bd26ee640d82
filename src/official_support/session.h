// src/official_support/session.h
//
// The one normalised cloud session object that the rest of the system stores and
// reads, made from any shape of sign-in or refresh answer, and its per-realm storage
// in the settings.
#pragma once

#include <optional>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor::official_support {

// {"accessToken","apiKey","createdAt","expiresAt","refreshToken","tokenType",
// "updatedAt","user"} from a sign-in or refresh answer (its "auth_payload", else its
// envelope's data). Fails with "登录结果缺少 access_token" when no access token is there.
Result<Json> normalize_official_auth_session(const Json& answer);

// Stores the session (stamped with realm, realm label and base URL) as the current
// realm's session in `vantor_auth_sessions_json` and `vantor_auth_session_json`; no
// session removes the current realm's entry and blanks the current session. The
// other realm's entry is never touched.
void upsert_official_settings_session(Json& settings, const std::optional<Json>& session);

// "vantor-auth:session-updated" with {"session": session or null}.
void emit_vantor_auth_session_updated(const state::AppHandle& app, const std::optional<Json>& session);

}  // namespace vantor::official_support
