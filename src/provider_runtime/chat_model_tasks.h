#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "base/result.h"

// One answer from the configured chat model outside any chat session, in two forms: a
// single prompt and a system plus user prompt with an optional JSON answer. The endpoint,
// key and model are resolved from the settings (and the caller's model overrides, their
// runtime mode choosing the route), one non-streamed request is sent, and the answer text comes back.
// Blocks the calling thread; keeps no state.
namespace vantor::provider_runtime {

inline constexpr std::string_view kNoChatModelConfigured = "当前未配置可用模型";

// The model's answer to `prompt` sent as the only user message, or the request's error
// text. The runtime mode comes from the overrides (the chat scope when they name none).
// Fails with "当前未配置可用模型", sending nothing, when no chat model resolves.
Result<std::string> run_model_text_task_with_settings(const Json& settings,
                                                      const ai_model_manager::ModelOverrides& overrides,
                                                      std::string_view prompt);

// The model's answer text (not parsed here), or the request's error text. With
// `require_json` the provider is asked for a JSON object where its protocol allows.
// Fails with "当前未配置可用模型", sending nothing, when no chat model resolves.
Result<std::string> run_model_structured_task_with_settings(const Json& settings,
                                                            const ai_model_manager::ModelOverrides& overrides,
                                                            std::string_view system_prompt,
                                                            std::string_view user_prompt, bool require_json);

}  // namespace vantor::provider_runtime
