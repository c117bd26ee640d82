// src/official_account/session_access.h
//
// The read side of the cloud session kept as JSON text in a settings object, and the
// readers of a cloud reply that every request path shares. Nothing here changes the
// settings or fails; `log_official_auth` only writes its trace line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_state.h"

namespace vantor::official_account {

// The session's access token ("accessToken", else "access_token"), trimmed, non-blank.
std::optional<std::string> session_access_token(const Json& settings);
// The session's refresh token ("refreshToken", else "refresh_token").
std::optional<std::string> session_refresh_token(const Json& settings);
// The session's "expiresAt" (epoch milliseconds) through `value_as_i64`.
std::optional<std::int64_t> session_expires_at(const Json& settings);
// A session with an access token or a refresh token counts as signed in.
bool official_session_logged_in(const Json& settings);
// Whether the session should be refreshed now: a session with only a refresh token at
// once; one with both tokens and an expiry from a lead time before it (a fifth of its
// lifetime, kept between 60 s and 300 s; the issue time is "createdAt", else
// "updatedAt", else 15 minutes ago); never without a refresh token or an expiry.
bool official_session_needs_refresh(const Json& settings);
// The session's "user" as stored (null too); {} without a session or "user" key.
Json cached_official_user(const Json& settings);

// The first non-blank of "message", "error", "msg", "detail", "reason" of the reply,
// then of its "data" object; "登录态已失效" when none.
std::string response_error_message(const Json& body);
// The same text as the error of an answer of `status`: of kind outside_failure, with the
// status, and the code and message the body names, as facts.
Error response_error(std::uint16_t status, const Json& body);
// Whether the reply rejects the credential: status 401, a rejection code ("401",
// "40101", "UNAUTHORIZED", "AUTH_EXPIRED", "TOKEN_EXPIRED", "INVALID_GRANT",
// "ACCESS_TOKEN_EXPIRED"), or a rejection text in the error message.
bool official_response_is_unauthorized(std::uint16_t status, const Json& body);

// A JSON integer as it is; a larger unsigned integer or a float truncated toward zero
// (saturating, NaN as 0); a decimal text with optional sign; nothing for anything else.
std::optional<std::int64_t> value_as_i64(const Json& value);
// A JSON number as a double, or a text that parses whole as a finite decimal float
// (trimmed, an optional "+"); nothing for anything else.
std::optional<double> value_as_f64(const Json& value);
// Epoch milliseconds from the time shapes of cloud records: a positive integer (below
// 10^12 counted as seconds) or its decimal text, RFC 3339 text with an offset, or
// "YYYY-MM-DD HH:MM:SS" / "YYYY/MM/DD HH:MM:SS" read as UTC. Nothing for a null
// pointer, zero, negatives, floats and anything else.
std::optional<std::int64_t> timestamp_millis_from_value(const Json* value);

// "[official-auth] <event> <detail>" to the debug trace.
void log_official_auth(AppState& state, std::string_view event, std::string_view detail);

}  // namespace vantor::official_account
