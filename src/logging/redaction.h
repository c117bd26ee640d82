#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"

// Removes secrets (bearer tokens, API keys, cookies, access and refresh tokens) and the
// user's home folder from log texts and from JSON bound for logs or bundles, and cuts
// long texts to a caller's limit.
namespace vantor::logging::redaction {

// Redacts bearer tokens, then secret assignments, then home-folder paths; trims white
// space; a text of more than `limit` characters keeps its first `limit` and "...".
// A bare assignment (api_key=…) becomes "[REDACTED_SECRET]" whole; a quoted one keeps
// its name and quotes and loses its value only (`"api_key":"[REDACTED_SECRET]"`), so
// JSON text, an NDJSON log line among it, stays JSON.
std::string redact_text_local(std::string_view text, std::size_t limit);

// `text = redact_text_local(text, limit)`, without copying a text that would come out
// as it went in (nothing secret-looking, no white space at its ends, within the limit),
// the common case of a log record's message.
void redact_text_local_in_place(std::string& text, std::size_t limit);

// Redacts every string of `value` with `redact_text_local`; the value of a secret key
// (authorization, cookie, set-cookie, api_key, api-key, access_token, refresh_token,
// compared trimmed and lower-cased) becomes "[REDACTED]" whatever it held.
Json redact_json_local(Json value, std::size_t limit);

// As `redact_json_local`, and the value under a raw-body key ("raw", or a key that
// contains "rawbody") becomes its compact JSON text, redacted as text.
Json redact_json_for_upload(Json value, std::size_t limit);

}  // namespace vantor::logging::redaction
