#include "persistence/auth_fields_seam.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "payload.h"

namespace vantor::persistence::auth_fields_seam {

std::optional<Json> official_settings_session(const Json& settings) {
  auto text = payload_string(settings, "vantor_auth_session_json");
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

void clear_persisted_auth_fields(Json& settings, const std::optional<Json>& session) {
  std::vector<std::string> secrets;
  if (session) {
    auto token = payload_string(*session, "accessToken");
    if (!token) token = payload_string(*session, "access_token");
    if (token) secrets.push_back(*token);
    auto key = payload_string(*session, "apiKey");
    if (!key) key = payload_string(*session, "api_key");
    if (key && std::find(secrets.begin(), secrets.end(), *key) == secrets.end()) secrets.push_back(*key);
  }
  auto is_secret = [&](const std::string& text) {
    return std::find(secrets.begin(), secrets.end(), text) != secrets.end();
  };

  if (auto sources_text = payload_string(settings, "ai_sources_json")) {
    auto sources = parse_json(*sources_text);
    if (sources && sources->is_array()) {
      bool changed = false;
      for (auto& item : *sources) {
        if (!item.is_object()) continue;
        auto id = item.find("id");
        if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>() != "vantor_official_auto") {
          continue;
        }
        auto key = item.find("apiKey");
        const bool own_key = key != item.end() && key->is_string() &&
                             !key->get_ref<const std::string&>().empty() && !secrets.empty() &&
                             !is_secret(key->get_ref<const std::string&>());
        if (own_key) continue;
        item["apiKey"] = "";
        changed = true;
      }
      if (changed && settings.is_object()) settings["ai_sources_json"] = dump_compact(*sources);
    }
  }
  if (!settings.is_object()) return;
  settings["vantor_auth_session_json"] = "";
  for (const char* key : {"api_key", "video_api_key"}) {
    auto value = payload_string(settings, key);
    if (value && is_secret(*value)) settings[key] = "";
  }
}

}  // namespace vantor::persistence::auth_fields_seam
