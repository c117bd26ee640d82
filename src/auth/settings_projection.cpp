#include "auth/settings_projection.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "auth/session_tokens.h"
#include "auth/settings_data.h"
#include "base/clock.h"
#include "base/payload.h"

namespace vantor::auth {

namespace {


bool is_official_source(const Json& item) {
  if (!item.is_object()) return false;
  auto id = item.find("id");
  return id != item.end() && id->is_string() && id->get_ref<const std::string&>() == "vantor_official_auto";
}

// The per-realm sessions keep who signed in where, but not the tokens: the saved
// store must hold no credential (the current realm's tokens live in the auth cache).
void strip_tokens_from_realm_sessions(Json& settings) {
  auto raw = payload_string(settings, "vantor_auth_sessions_json");
  if (!raw) return;
  auto sessions = parse_json(*raw);
  if (!sessions || !sessions->is_object()) return;
  bool changed = false;
  for (auto& [realm, session] : sessions->items()) {
    if (!session.is_object()) continue;
    for (std::string_view key : {"accessToken", "access_token", "refreshToken", "refresh_token", "apiKey", "api_key"}) {
      changed = session.erase(std::string(key)) > 0 || changed;
    }
  }
  if (changed) settings["vantor_auth_sessions_json"] = dump_compact_or(*sessions, "{}");
}

}  // namespace

std::vector<Json> settings_json_array(const Json& settings, std::string_view key) {
  auto raw = payload_string(settings, key);
  if (!raw) return {};
  auto parsed = parse_json(*raw);
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<std::vector<Json>>();
}

AuthCacheRecord cache_record_from_settings(const Json& settings) {
  AuthCacheRecord record;
  record.session = auth::official_settings_session(settings);
  if (auto raw = payload_string(settings, "vantor_auth_points_json")) {
    if (auto parsed = parse_json(*raw); parsed && parsed->is_object()) record.points = std::move(*parsed);
  }
  record.models = settings_json_array(settings, "vantor_official_models_json");
  record.call_records = settings_json_array(settings, "vantor_auth_call_records_json");
  record.updated_at_ms = now_ms();
  record.updated_at = std::to_string(record.updated_at_ms);
  return record;
}

void write_session_to_settings(Json& settings, const std::optional<Json>& session) {
  if (!settings.is_object()) return;
  settings["vantor_auth_session_json"] = session ? dump_compact_or(*session, "{}") : std::string();
}

void write_cache_data_to_settings(Json& settings, const AuthCacheRecord& record) {
  if (!settings.is_object()) return;
  if (record.session) write_session_to_settings(settings, record.session);
  if (record.points) settings["vantor_auth_points_json"] = dump_compact_or(*record.points, "{}");
  if (!record.models.empty()) settings["vantor_official_models_json"] = dump_compact_or(Json(record.models), "[]");
  if (!record.call_records.empty()) {
    settings["vantor_auth_call_records_json"] = dump_compact_or(Json(record.call_records), "[]");
  }
}

Json project_settings_for_runtime(const Json& settings, const AuthRuntimeState& runtime) {
  Json projected = settings;
  AuthCacheRecord record;
  record.session = runtime.session;
  record.points = runtime.points;
  record.models = runtime.models;
  record.call_records = runtime.call_records;
  write_cache_data_to_settings(projected, record);
  if (auto session = projected_session(runtime.session, runtime.secrets.refresh_token)) {
    write_session_to_settings(projected, session);
  }
  return projected;
}

void clear_persisted_auth_fields(Json& settings, const std::optional<Json>& session) {
  std::vector<std::string> secrets;
  if (auto token = session_access_token(session)) secrets.push_back(*token);
  if (session) {
    auto key = payload_string(*session, "apiKey");
    if (!key) key = payload_string(*session, "api_key");
    if (key && std::find(secrets.begin(), secrets.end(), *key) == secrets.end()) secrets.push_back(*key);
  }
  auto is_secret = [&](const std::string& value) {
    return std::find(secrets.begin(), secrets.end(), value) != secrets.end();
  };

  if (auto raw = payload_string(settings, "ai_sources_json")) {
    if (auto parsed = parse_json(*raw); parsed && parsed->is_array()) {
      bool changed = false;
      for (Json& item : *parsed) {
        if (!is_official_source(item)) continue;
        auto key = item.find("apiKey");
        bool keep = key != item.end() && key->is_string() && !key->get_ref<const std::string&>().empty() &&
                    !secrets.empty() && !is_secret(key->get<std::string>());
        if (keep) continue;
        item["apiKey"] = "";
        changed = true;
      }
      if (changed && settings.is_object()) settings["ai_sources_json"] = dump_compact_or(*parsed, "[]");
    }
  }

  if (!settings.is_object()) return;
  settings["vantor_auth_session_json"] = "";
  strip_tokens_from_realm_sessions(settings);
  for (std::string_view key : {"api_key", "video_api_key"}) {
    if (auto value = payload_string(settings, key); value && is_secret(*value)) settings[std::string(key)] = "";
  }
}

}  // namespace vantor::auth
