// One-shot model calls: one prompt (or a system and a user prompt) in, one answer
// text out, without tools, history or streaming, in the wire form of the route's
// protocol: exactly "anthropic" takes Anthropic messages, exactly "gemini" Gemini
// generateContent, every other name OpenAI-compatible chat completions. Each call
// blocks its thread (45 s per attempt; the transport retries once over HTTP/1.1 and
// once with a refreshed cloud credential after a 401).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::provider_runtime {

inline constexpr std::uint64_t kOneShotTimeoutSecs = 45;

// The answer text, returned exactly as the model produced it and never blank.
Result<std::string> invoke_chat_by_protocol(std::string_view protocol, std::string_view base_url,
                                            const std::optional<std::string>& api_key, std::string_view model,
                                            std::string_view prompt);
Result<std::string> invoke_structured_chat_by_protocol(std::string_view protocol, std::string_view base_url,
                                                       const std::optional<std::string>& api_key,
                                                       std::string_view model, std::string_view system_prompt,
                                                       std::string_view user_prompt, bool json_mode);

}  // namespace vantor::provider_runtime
