#include "provider_compat/provider_profile.h"

#include "http_utils/text.h"

namespace vantor::provider_compat {

namespace text = http_utils::text;

namespace {
void erase_all(std::string& value, std::string_view needle) {
  std::size_t pos;
  while ((pos = value.find(needle)) != std::string::npos) value.erase(pos, needle.size());
}
}  // namespace

std::string normalized_provider_key(const runtime::types::ResolvedChatConfig& config) {
  std::string base = text::ascii_lower(text::strip_trailing_slashes(text::trim(config.base_url)));
  erase_all(base, "https://");
  erase_all(base, "http://");
  return text::ascii_lower(text::trim(config.protocol)) + ":" + base + ":" +
         text::ascii_lower(text::trim(config.model_name));
}

ProviderProfile provider_profile_from_config(const runtime::types::ResolvedChatConfig& config) {
  ProviderProfile profile;
  profile.provider_key = normalized_provider_key(config);
  std::string protocol = text::ascii_lower(text::trim(config.protocol));
  if (protocol == "anthropic") {
    profile.provider_family = ProviderFamily::Anthropic;
  } else if (protocol == "gemini") {
    profile.provider_family = ProviderFamily::Gemini;
  } else {
    std::string haystack = text::ascii_lower(config.model_name + " " + config.base_url);
    bool minimax = text::contains(haystack, "minimax") || text::contains(haystack, "minimaxi.com") ||
                   text::contains(haystack, "minimax.io");
    profile.provider_family = minimax ? ProviderFamily::MiniMax : ProviderFamily::OpenAiCompatible;
  }
  return profile;
}

}  // namespace vantor::provider_compat
