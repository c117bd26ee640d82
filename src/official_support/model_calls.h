// src/official_support/model_calls.h
//
// One-shot model calls: one prompt (or a system and a user prompt) in, one answer
// text out, without tools, history or streaming, in the wire form of the route's
// protocol: exactly "anthropic" takes Anthropic messages, exactly "gemini" Gemini
// generateContent, every other name OpenAI-compatible chat completions. Each call
// blocks its thread (45 s per attempt; the transport retries once over HTTP/1.1 and
// once with a refreshed cloud credential after a 401).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "http_utils/curl_json.h"

namespace vantor::official_support {

inline constexpr std::uint64_t kOneShotTimeoutSecs = 45;

// The answer text, returned exactly as the model produced it and never blank.
Result<std::string> invoke_chat_by_protocol(std::string_view protocol, std::string_view base_url,
                                            const std::optional<std::string>& api_key, std::string_view model,
                                            std::string_view prompt);
Result<std::string> invoke_structured_chat_by_protocol(std::string_view protocol, std::string_view base_url,
                                                       const std::optional<std::string>& api_key,
                                                       std::string_view model, std::string_view system_prompt,
                                                       std::string_view user_prompt, bool json_mode);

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
