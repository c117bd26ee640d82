// src/provider_compat/registry.h
//
// Profiles computed from a resolved route. Nothing is cached: a profile depends on the
// route alone, so the runtime, the provider turn and the transport all get the same.
#pragma once

#include <string>
#include <string_view>

#include "ai_model_manager/manager.h"
#include "base/json.h"
#include "provider_compat/provider_profile.h"
#include "runtime_records/warm_cache.h"

namespace vantor::provider_compat::registry {

// "{protocol}:{endpoint}:{model}": protocol and model trimmed and lower-cased; the
// endpoint is the base URL trimmed, without trailing slashes, lower-cased, with every
// "https://" and then every "http://" removed.
std::string normalized_provider_key(std::string_view protocol, std::string_view base_url, std::string_view model);

// The route's profile; never fails.
ProviderProfile provider_profile_from_config(const runtime_records::ResolvedChatConfig& route);
ProviderProfile provider_profile_from_config(const ai_model_manager::AiResolvedRoute& route);

}  // namespace vantor::provider_compat::registry

namespace vantor::provider_compat {

// {"apiKey" (null without one), "baseURL", "modelName", "protocol", and "reasoningEffort"
// only when the route has one}, values copied as they are. The tool executor gets it
// with each call.
Json model_config_value_from_resolved(const runtime_records::ResolvedChatConfig& route);
Json model_config_value_from_resolved(const ai_model_manager::AiResolvedRoute& route);

}  // namespace vantor::provider_compat
