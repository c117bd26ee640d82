// src/interactive_runtime/streamed_runtimes.h
#pragma once

#include <optional>
#include <string>

#include "ai_model_manager/manager.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}

namespace vantor::interactive_runtime {

// One interactive chat turn against a Gemini endpoint (streamGenerateContent read as
// Server-Sent Events). Gives the final answer or the turn's error text.
Result<std::string> run_gemini_interactive_chat_runtime(const state::AppHandle& app, AppState& state,
                                                        std::optional<std::string> session_id,
                                                        const ai_model_manager::AiResolvedRoute& route,
                                                        std::string message, std::optional<Json> attachment,
                                                        std::string runtime_mode);

// One interactive chat turn against an Anthropic messages endpoint, streamed.
Result<std::string> run_anthropic_interactive_chat_runtime(const state::AppHandle& app, AppState& state,
                                                           std::optional<std::string> session_id,
                                                           const ai_model_manager::AiResolvedRoute& route,
                                                           std::string message, std::optional<Json> attachment,
                                                           std::string runtime_mode);

// The streamGenerateContent URL of a route: the base URL without trailing slashes, the
// model's path, the key as "?key=" when there is one, and "alt=sse".
std::string gemini_stream_url(const ai_model_manager::AiResolvedRoute& route);

// The Anthropic tools of a round from the runtime mode's function schemas; elements
// without a "function" are dropped.
Json anthropic_tools_from_function_schemas(const Json& schemas);

}  // namespace vantor::interactive_runtime
