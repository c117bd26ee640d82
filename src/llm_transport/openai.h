// src/llm_transport/openai.h
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "base/json.h"
#include "llm_transport/error.h"
#include "runtime_records/warm_cache.h"

namespace vantor::llm_transport::openai {

// One non-streamed OpenAI-compatible chat completion: POST of `body` (sent as given)
// to "<base URL>/chat/completions", with up to three attempts per transport mode and
// back-off, one move to HTTP/1.1 after a broken transfer, a refreshed cloud key after
// a 401 when allowed, and MiniMax endpoints through the JSON request runner. Gives the
// parsed response body. Blocks the calling thread. Without `retry_time_outs` an
// attempt that ran out of time is not made again: the caller's limit is then the
// whole wait.
std::expected<Json, LlmTransportError> run_openai_json_chat_completion_transport(
    const runtime_records::ResolvedChatConfig& config, const Json& body,
    std::optional<std::uint64_t> timeout_secs, bool allow_auth_refresh, bool retry_time_outs = true);

// One attempt in one mode.
std::expected<Json, LlmTransportError> run_json_attempt(runtime_records::ResolvedChatConfig config,
                                                        const Json& body,
                                                        std::optional<std::uint64_t> timeout_secs,
                                                        bool allow_auth_refresh, TransportMode mode);

// Jittered delay before attempt 2 or 3: `base_ms` times the attempt index plus the
// current epoch milliseconds modulo `jitter_mod`.
std::uint64_t retry_delay_ms(int next_attempt, std::uint64_t base_ms, std::uint64_t jitter_mod);

}  // namespace vantor::llm_transport::openai
