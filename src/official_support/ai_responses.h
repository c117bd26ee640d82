#pragma once

// The checks the cloud's model calls and the chat's provider calls share: the Gemini
// endpoint with its key, and an answer's HTTP status turned into the user's error text
// with one trace line whose key is redacted.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "http_utils/curl_json.h"

namespace vantor::official_support {

// The cleaned base URL, `path`, and "?key=" with the trimmed key when it is not blank.
// Nothing is percent-encoded.
std::string gemini_url(std::string_view base_url, std::string_view path, const std::optional<std::string>& api_key);

// The body of a 2xx answer; otherwise one "[ai-http]" trace line (the URL's key
// parameter redacted) and the error text "AI request failed: HTTP <status> ...".
Result<Json> ensure_successful_ai_response(std::string_view protocol_label, std::string_view operation_label,
                                           std::string_view url, std::string_view model,
                                           const http_utils::CurlJsonResponse& response);

// The URL with the value of every "key" query parameter shown as "[REDACTED]".
std::string redact_key_query_param(std::string_view url);

}  // namespace vantor::official_support
