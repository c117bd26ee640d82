// src/ai_model_manager/protocol_inference.h
//
// The wire protocol of an endpoint guessed from what is known about it. Route
// resolution needs it below the provider runtime, which offers it with its chat
// configuration (provider_runtime/config_runtime.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor::ai_model_manager {

// The wire protocol an endpoint speaks when nobody says: an explicit protocol as
// given, then the preset, then markers in the base URL, else "openai".
std::string infer_protocol(std::string_view base_url,
                           const std::optional<std::string>& preset_id = std::nullopt,
                           const std::optional<std::string>& explicit_protocol = std::nullopt);

}  // namespace vantor::ai_model_manager
