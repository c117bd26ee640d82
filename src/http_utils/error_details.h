// src/http_utils/error_details.h
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::http_utils {

// What a failed HTTP call said: the most specific message of its body, the body
// itself, and an error code when the body named one.
struct HttpErrorDetails {
  std::string message;
  std::string raw;
  std::optional<std::string> code;  // never empty when present
  std::uint16_t status = 0;
};

HttpErrorDetails http_error_details_from_text(std::uint16_t status, std::string_view body);
HttpErrorDetails http_error_details_from_value(std::uint16_t status, const Json& body);
// First usable of errorCode, error_code, code, statusCode, status (integers as text).
std::optional<std::string> payload_error_code(const Json& value);
// First non-blank string of message, error, msg, detail, reason, error_description.
std::optional<std::string> payload_error_message(const Json& value);

// The text with every occurrence of the key (trimmed) replaced by "<REDACTED>", for a
// failure text that may be shown, stored or logged and that quotes a service which
// echoed the key it was sent. No key, or one under 4 characters: the text unchanged.
std::string without_key(std::string text, const std::optional<std::string>& api_key);

// "<label> failed: HTTP <status>[ [code=..]] <message>" and the raw body on a line
// of its own when there is one.
std::string format_http_error_message(std::string_view label, const HttpErrorDetails& details);
// The same text as an error of kind outside_failure whose facts are the status, the
// code and the message read off the answer, and the Retry-After when one was given.
Error http_error(std::string_view label, const HttpErrorDetails& details,
                 std::optional<std::chrono::milliseconds> retry_after = std::nullopt);
// An error answer told in the caller's own words (`text`): of kind outside_failure,
// with the status, and the code and message the body names (when it names any).
Error answer_error(std::string text, std::uint16_t status, std::string_view body = {});
// A transfer that ended before an answer was read: the text as it stands, of kind
// outside_failure, with the client's (libcurl's) code as its fact.
Error transfer_error(std::string text, int transport_code);
// "[<label>] method=.. status=.. code=.. url=.. message=.. raw=.." with `key` query
// values redacted in the URL.
std::string http_error_debug_line(std::string_view label, std::string_view method,
                                  std::string_view url, const HttpErrorDetails& details);
// One "http-json" trace line about a non-2xx answer.
void append_http_error_debug_log(std::string_view method, std::string_view url,
                                 std::uint16_t status, std::string_view body,
                                 std::string_view transport_label);

// Trimmed and cut to 240 characters plus "..." when longer.
std::string truncate_http_error(std::string_view text);
// The same, "<empty>" for blank text.
std::string truncate_http_debug_payload(std::string_view text);
// Removes the bearer token, Authorization header values and "sk-" keys; trimmed.
std::string redact_http_debug_text(std::string_view text,
                                   const std::optional<std::string>& bearer_token);
// Replaces every base64 data URL string in the value with a short description.
void redact_debug_json_value(Json& value);
// Shortens data URLs of at least 128 base64 characters in free text.
std::string redact_data_urls_in_text(std::string_view text);
// Bytes a base64 text decodes to, approximately.
std::uint64_t approximate_base64_decoded_len(std::string_view text);

// The URL without the user name and password of its authority (user:password@), and
// with the value of every query parameter that carries a credential ("key", "api_key",
// "access_token", "secret", ...) replaced by "<REDACTED>". For log lines and details.
std::string redact_url_key_param(std::string_view url);
// The URL without the user name and password of its authority; the rest as it was.
std::string url_without_userinfo(std::string_view url);
// The URL less its user name and password, query and fragment.
std::string base_url_without_secrets(std::string_view url);

}  // namespace vantor::http_utils
