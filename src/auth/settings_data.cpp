#include "auth/settings_data.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"

namespace vantor::auth {

namespace {

std::optional<Json> parsed_entry(const Json& settings, std::string_view key) {
  auto raw = payload_string(settings, key);
  if (!raw) return std::nullopt;
  auto parsed = parse_json(*raw);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<Json> object_entry(const Json& settings, std::string_view key) {
  auto parsed = parsed_entry(settings, key);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}


}  // namespace

std::vector<Json> official_settings_json_array(const Json& settings, std::string_view key) {
  auto parsed = parsed_entry(settings, key);
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<std::vector<Json>>();
}

std::vector<Json> official_settings_models(const Json& settings) {
  return official_settings_json_array(settings, "vantor_official_models_json");
}

std::optional<Json> official_settings_points(const Json& settings) {
  return object_entry(settings, "vantor_auth_points_json");
}
std::optional<Json> official_settings_pricing(const Json& settings) {
  return object_entry(settings, "vantor_official_pricing_json");
}
std::optional<Json> official_settings_session(const Json& settings) {
  return object_entry(settings, "vantor_auth_session_json");
}
std::optional<Json> official_settings_wechat_login(const Json& settings) {
  return object_entry(settings, "vantor_auth_wechat_login_json");
}

void write_settings_json_array(Json& settings, std::string_view key, const std::vector<Json>& values) {
  if (!settings.is_object()) return;
  settings[std::string(key)] = dump_compact_or(Json(values), "[]");
}

void write_settings_json_value(Json& settings, std::string_view key, const Json& value) {
  if (!settings.is_object()) return;
  settings[std::string(key)] = dump_compact_or(value, "null");
}

std::optional<std::string> official_ai_api_key_from_settings(const Json& settings) {
  auto session = official_settings_session(settings);
  if (!session) return std::nullopt;
  return payload_string(*session, "apiKey");
}

std::optional<std::string> official_access_token_from_settings(const Json& settings) {
  auto session = official_settings_session(settings);
  if (!session) return std::nullopt;
  return payload_string(*session, "accessToken");
}

}  // namespace vantor::auth
