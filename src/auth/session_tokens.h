// src/auth/session_tokens.h
//
// Reading tokens and expiry times out of a cloud session object, whatever shape it
// arrived in (camel-case or snake-case keys, seconds or milliseconds, RFC 3339 text,
// or only the "exp" claim inside the access token). Pure functions; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::auth {

// "accessToken", else "access_token": trimmed, when a non-blank string.
std::optional<std::string> session_access_token(const std::optional<Json>& session);
// "refreshToken", else "refresh_token".
std::optional<std::string> session_refresh_token(const std::optional<Json>& session);
// "expiresAt", else "expires_at" (the first that parses as a time), else the access
// token's "exp" claim; epoch milliseconds.
std::optional<std::int64_t> session_expires_at_ms(const std::optional<Json>& session);

// An instant from an integer (up to 10^10 seconds, above that milliseconds), the
// decimal text of one, or RFC 3339 text with an offset; epoch milliseconds.
std::optional<std::int64_t> parse_time_candidate_ms(const Json& value);

// A claim of a JSON Web Token read without checking its signature: the named claim
// as trimmed non-blank text.
std::optional<std::string> jwt_claim_string(std::string_view token, std::string_view claim);
// The "exp" claim (an integer of seconds) in milliseconds, saturating.
std::optional<std::int64_t> jwt_expiration_ms(std::string_view token);

// Strict Base64URL without padding (RFC 4648 section 5): a padding character, a
// character outside the alphabet or non-zero trailing bits give nothing.
std::optional<std::string> decode_base64url_no_pad(std::string_view text);

}  // namespace vantor::auth
