// src/http_utils/curl_requests.h
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "http_utils/curl_json.h"

namespace vantor::http_utils {

// A plain request whose answer is text (UTF-8, invalid bytes replaced), whatever the
// HTTP status; redirects are followed. Only a transport failure is an error.
Result<std::string> run_curl_text(std::string_view method, std::string_view url,
                                  const ExtraHeaders& extra_headers,
                                  const std::optional<std::string>& body);

// The same for raw bytes, with an optional bearer token and an optional JSON body
// (sent with "Content-Type: application/json").
Result<std::string> run_curl_bytes(std::string_view method, std::string_view url,
                                   const std::optional<std::string>& bearer_token,
                                   const ExtraHeaders& extra_headers,
                                   const std::optional<Json>& body);

// Trimmed, every trailing "/" removed.
std::string normalize_base_url(std::string_view url);
// The same, with "/v1" added to the bare public Anthropic API host.
std::string normalize_anthropic_base_url(std::string_view url);
// Standard Base64 with canonical padding, else without padding; line breaks and
// spaces are ignored.
Result<std::string> decode_base64_bytes(std::string_view text);

}  // namespace vantor::http_utils
