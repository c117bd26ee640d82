// src/interactive_runtime/provider/openai_turn.h
//
// One model request of the OpenAI-compatible interactive runtime, streamed or not as
// the body asks, with one plain retry after a failed stream, and the short memory of
// failed streams that makes a few fragile endpoints answer without streaming for a
// while.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ai_model_manager/manager.h"
#include "base/json.h"
#include "interactive_runtime/provider/provider_error.h"
#include "llm_transport/streaming.h"
#include "runtime_records/provider_turn_output.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::interactive_runtime::provider::openai {

// Ten minutes: the window in which a second failed stream turns streaming off, and how
// long it then stays off.
inline constexpr std::uint64_t kStreamDegradeWindowMs = 600'000;

// The failed streams of one degrade key in the current window.
struct StreamDegradeState {
  std::uint64_t window_started_at = 0;             // epoch ms
  std::uint64_t prefer_non_streaming_until = 0;    // epoch ms; 0 until first set
  std::uint32_t failures = 0;                      // saturating
};

// "{mode}::{normalised base URL, lower case}::{model, lower case}" for the modes
// "team", "kestrix" and "chatroom" when the model names qwen or the base URL names
// DashScope or the cloud AI gateway; nothing for every other mode or route.
std::optional<std::string> openai_stream_degrade_key(std::string_view runtime_mode,
                                                     const ai_model_manager::AiResolvedRoute& route);

// True while the route's key has a preference for non-streamed answers that has not
// run out. False without a key or when the memory's lock is broken.
bool should_prefer_non_streaming_openai_turn(std::string_view runtime_mode,
                                             const ai_model_manager::AiResolvedRoute& route);

// Counts one degradable stream failure for `key` at `now_ms`: a window older than ten
// minutes restarts; from the second failure in a window on, non-streamed answers are
// preferred until ten minutes after the latest one.
void record_openai_stream_degrade(const std::string& key, std::uint64_t now_ms);
// The remembered state of `key`, if any.
std::optional<StreamDegradeState> openai_stream_degrade_state(const std::string& key);

// Content (untrimmed), reasoning ("reasoning_content", "reasoning", then the texts of
// "reasoning_details", each trimmed, joined without separator) and tool calls of the
// first choice of a non-streamed chat completion. No choices or no message is an
// InvalidResponse error.
std::expected<runtime_records::ProviderTurnOutput, ProviderError> extract_openai_json_assistant_response(
    const Json& response);

// One round's request. `session` carries the event sink, the session's cancel flag and
// its run-state update for the streamed path. A body whose "stream" is true goes
// through the streaming transport; when that fails for a reason other than an HTTP
// status or a cancel, and `stream_fallback` allows, the body is sent once more with
// "stream": false, limited (when the caller gives no limit) by the stream's idle limit
// and not tried again when it runs out of time, so a silent source holds the turn for
// the idle limit and this one retry. Blocks the caller.
std::expected<runtime_records::ProviderTurnOutput, ProviderError> run_openai_provider_turn(
    const llm_transport::openai::StreamingSession& session, AppState& state,
    const std::optional<std::string>& session_id, std::string_view runtime_mode,
    const ai_model_manager::AiResolvedRoute& route, const Json& body, std::optional<std::uint64_t> timeout_secs,
    bool allow_auth_refresh, bool stream_fallback);

// The transports' configuration of a resolved route.
runtime_records::ResolvedChatConfig chat_config_from_route(const ai_model_manager::AiResolvedRoute& route);

}  // namespace vantor::interactive_runtime::provider::openai
