#pragma once

// One answer from the configured chat model outside any chat session, in two forms:
// a single prompt (here) and a system plus user prompt with an optional JSON answer
// (provider_runtime/chat_model_tasks.h, included so callers find both in one place).
// Both resolve the route from the settings and the caller's model overrides, send one
// non-streamed request, block the calling thread and keep no state.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "base/json.h"
#include "base/result.h"
#include "provider_runtime/chat_model_tasks.h"

namespace vantor::agent {

// The model's answer to `prompt` sent as the only user message, or the request's error
// text. The runtime mode comes from the overrides (the chat scope when they name none).
// Fails with "当前未配置可用模型",
// sending nothing, when no chat model resolves.
Result<std::string> run_model_text_task_with_settings(const Json& settings,
                                                      const ai_model_manager::ModelOverrides& overrides,
                                                      std::string_view prompt);

}  // namespace vantor::agent
