// src/interactive_runtime/openai_runtime.h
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

// One interactive chat turn against an OpenAI-compatible chat-completions endpoint:
// the shared turn loop with this protocol's request body, streaming choice, tool-call
// normalisation, the wander mode and the execution contract of creative tasks. Gives
// the final answer or the turn's error text.
Result<std::string> run_openai_interactive_chat_runtime(const state::AppHandle& app, AppState& state,
                                                        std::optional<std::string> session_id,
                                                        const ai_model_manager::AiResolvedRoute& route,
                                                        std::string message, std::optional<Json> attachment,
                                                        std::string runtime_mode);

// "reasoning_effort" of a round: the route's own, else "low" for reasoning models on
// OpenAI's public API, else none.
std::optional<std::string> openai_reasoning_effort(const ai_model_manager::AiResolvedRoute& route);

}  // namespace vantor::interactive_runtime
