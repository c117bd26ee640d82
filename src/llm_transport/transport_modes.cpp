#include "llm_transport/transport_modes.h"

#include <map>
#include <mutex>

#include "http_utils/curl_requests.h"
#include "http_utils/text.h"
#include "provider_compat/registry.h"

namespace vantor::llm_transport::openai {

namespace text = http_utils::text;

namespace {
struct Preferences {
  std::mutex mutex;
  std::map<std::string, TransportMode, std::less<>> modes;
};
Preferences& preferences() {
  static Preferences* map = new Preferences();
  return *map;
}
}  // namespace

std::string transport_preference_key(const runtime_records::ResolvedChatConfig& config) {
  return text::ascii_lower(http_utils::normalize_base_url(config.base_url)) + "::" +
         text::ascii_lower(text::trim(config.model_name));
}

TransportMode preferred_transport_mode(const runtime_records::ResolvedChatConfig& config) {
  TransportMode fallback =
      provider_compat::registry::provider_profile_from_config(config).family == provider_compat::ProviderFamily::minimax
          ? TransportMode::Http11
          : TransportMode::Default;
  std::string key = transport_preference_key(config);
  auto& prefs = preferences();
  std::lock_guard lock(prefs.mutex);
  auto it = prefs.modes.find(key);
  return it == prefs.modes.end() ? fallback : it->second;
}

void remember_transport_mode(const runtime_records::ResolvedChatConfig& config) {
  std::string key = transport_preference_key(config);
  auto& prefs = preferences();
  std::lock_guard lock(prefs.mutex);
  prefs.modes[key] = TransportMode::Http11;
}

}  // namespace vantor::llm_transport::openai
