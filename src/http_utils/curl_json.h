// src/http_utils/curl_json.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::http_utils {

// Extra request headers, sent as "name: value" in list order.
using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

// The answer of a JSON exchange, for every HTTP status; an empty body reads as {}.
struct CurlJsonResponse {
  std::uint16_t status = 0;
  Json body;
};

// The JSON request runner most remote calls use. Sends `body` compactly with
// "Content-Type: application/json" (and "Authorization: Bearer" when a token is
// given), parses the answer as JSON, retries once over HTTP/1.1 after failures that
// are typical of HTTP/2 transport trouble, and, when `refresh_on_401`, repeats once
// with a refreshed cloud token after a 401. Every failed exchange writes a redacted
// diagnostic block. Blocks the calling thread.
Result<CurlJsonResponse> run_curl_json_response_attempt(
    std::string_view method, std::string_view url, const std::optional<std::string>& bearer_token,
    const ExtraHeaders& extra_headers, const std::optional<Json>& body,
    std::optional<std::uint64_t> max_time_secs, bool refresh_on_401, bool allow_http11_retry);

// One exchange of the runner.
Result<CurlJsonResponse> execute_curl_json_response_once(
    std::string_view method, std::string_view url, const std::optional<std::string>& bearer_token,
    const ExtraHeaders& extra_headers, const std::optional<Json>& body,
    std::optional<std::uint64_t> max_time_secs, bool refresh_on_401, bool force_http11);

// Compact JSON text of the body, nothing without one.
Result<std::optional<std::string>> serialized_json_body(const std::optional<Json>& body);

// Request-header section of a diagnostic block: the bearer token and the values of
// headers whose names speak of a key, token, secret or auth are redacted.
std::string debug_request_headers(const std::optional<std::string>& bearer_token,
                                  const ExtraHeaders& extra_headers);
// Request-body section: data URLs shortened, secret members redacted, and the body of
// a chat-completions request replaced by its size unless VANTOR_HTTP_TRACE_BODY is "1".
std::string debug_request_body(const std::optional<std::string>& body_text, std::string_view url,
                               const std::optional<std::string>& bearer_token);

// Body section and status trailer of an output that ends with the status marker.
struct DebugStdoutSections {
  std::string body;
  std::optional<std::string> trailer;
};
DebugStdoutSections split_debug_stdout_sections(std::string_view output);

// The status marker that separates a body from its status in an exchange's output.
inline constexpr std::string_view kHttpStatusMarker = "__VANTOR_HTTP_STATUS__:";

}  // namespace vantor::http_utils
