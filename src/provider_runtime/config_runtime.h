// src/provider_runtime/config_runtime.h
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai_model_manager/model_overrides.h"
#include "ai_model_manager/protocol_inference.h"  // infer_protocol belongs with the chat configuration
#include "base/json.h"
#include "runtime_records/warm_cache.h"

namespace vantor::provider_runtime {

// The runtime mode a session's context type implies; "team" for anything unknown.
std::string resolve_runtime_mode_from_context_type(const std::optional<std::string>& context_type);

// The chat endpoint for a request: the route resolution first, then the older single
// endpoint settings. Absent when neither gives a base URL and a model.
std::optional<runtime_records::ResolvedChatConfig> resolve_chat_config(const Json& settings,
                                                             const ai_model_manager::ModelOverrides& overrides = {});

// The settings a warmed-up runtime depends on, joined with "::". Holds secrets in the
// clear: an in-memory comparison key only, never to be written anywhere.
std::string runtime_warm_settings_fingerprint(const Json& settings,
                                              const std::filesystem::path& folder);

}  // namespace vantor::provider_runtime
