// src/provider_compat/provider_profile.h
//
// The two facts of a provider profile that the chat-completion transport reads: its
// normalised key and its family. The interactive chat runtime owns the full profile
// (compatibility quirks, turn policy) and extends this record.
#pragma once

#include <string>

#include "runtime/types/warm_cache.h"

namespace vantor::provider_compat {

enum class ProviderFamily { OpenAiCompatible, Anthropic, Gemini, MiniMax };

struct ProviderProfile {
  std::string provider_key;
  ProviderFamily provider_family = ProviderFamily::OpenAiCompatible;
};

// "<protocol>:<base url without scheme and trailing slashes>:<model>", lower-cased.
std::string normalized_provider_key(const runtime::types::ResolvedChatConfig& config);

ProviderProfile provider_profile_from_config(const runtime::types::ResolvedChatConfig& config);

}  // namespace vantor::provider_compat
