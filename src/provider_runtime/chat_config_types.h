// src/provider_runtime/chat_config_types.h
#pragma once

#include <optional>
#include <string>

namespace vantor::runtime::types {

// One concrete chat endpoint for one request: never an empty base URL or model.
struct ResolvedChatConfig {
  std::string protocol;  // "openai", "gemini", "anthropic" or a text a source gave
  std::string base_url;
  std::optional<std::string> api_key;  // absent rather than empty
  std::string model;
  std::optional<std::string> reasoning_effort;  // minimal, low, medium or high
};

}  // namespace vantor::runtime::types
