#include "official_account/source_binding.h"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "official_account/settings_update.h"
#include "http_utils/curl_requests.h"
#include "official_support/realm.h"

namespace vantor::official_account {

namespace {

std::vector<Json> parse_sources(const Json& settings) {
  auto text = payload_string(settings, "ai_sources_json");
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<std::vector<Json>>();
}

void write_sources(Json& settings, const std::vector<Json>& sources) {
  std::string text;
  try {
    text = dump_compact(Json(sources));
  } catch (const std::exception&) {
    text = "[]";
  }
  settings["ai_sources_json"] = text;
}

std::string trimmed_id(const Json& source) {
  if (!source.is_object()) return {};
  auto id = source.find("id");
  if (id == source.end() || !id->is_string()) return {};
  return std::string(trim_text(id->get_ref<const std::string&>()));
}

std::string trimmed_setting(const Json& settings, std::string_view key) {
  if (!settings.is_object()) return {};
  auto found = settings.find(key);
  if (found == settings.end() || !found->is_string()) return {};
  return std::string(trim_text(found->get_ref<const std::string&>()));
}

}  // namespace

void sync_official_route_credentials(Json& settings) {
  std::string key = auth::official_ai_api_key_from_settings(settings).value_or("");
  std::string url = official_support::official_base_url_from_settings(settings);
  auto sources = parse_sources(settings);
  bool updated = false;
  for (auto& source : sources) {
    if (!source.is_object()) continue;
    auto id = source.find("id");
    if (id == source.end() || !id->is_string() || id->get_ref<const std::string&>() != kOfficialSourceId) continue;
    source["apiKey"] = key;
    source["baseURL"] = url;
    updated = true;
  }
  if (!settings.is_object()) return;
  if (updated) write_sources(settings, sources);
  settings["api_key"] = key;
  settings["video_api_key"] = key;
  settings["api_endpoint"] = url;
}

void clear_official_source_binding(Json& settings, std::string_view previous_key) {
  std::string official_url = official_support::official_base_url_from_settings(settings);
  std::string normalized_official = http_utils::normalize_base_url(official_url);
  auto sources = parse_sources(settings);
  bool changed = false;
  std::optional<Json> fallback;
  for (auto& source : sources) {
    auto id = trimmed_id(source);
    if (id == kOfficialSourceId) {
      if (!source.is_object()) continue;
      source["name"] = "Vantor Official";
      source["presetId"] = "vantor-official";
      source["baseURL"] = official_url;
      source["apiKey"] = "";
      source["models"] = Json::array();
      source["modelsMeta"] = Json::array();
      source["model"] = "";
      source["protocol"] = "openai";
      changed = true;
    } else if (!fallback && !id.empty()) {
      fallback = source;
    }
  }

  bool previous_key_given = !trim_text(previous_key).empty();
  bool default_was_official = trimmed_setting(settings, "default_ai_source_id") == kOfficialSourceId;
  auto endpoint = payload_string(settings, "api_endpoint");
  std::string normalized_endpoint = endpoint ? http_utils::normalize_base_url(*endpoint) : std::string();
  bool endpoint_is_official = !normalized_endpoint.empty() && normalized_endpoint == normalized_official;
  bool key_was_official = previous_key_given && trimmed_setting(settings, "api_key") == previous_key;
  bool reset_legacy = default_was_official || endpoint_is_official || key_was_official;
  auto video_key = trimmed_setting(settings, "video_api_key");
  bool video_was_official = !video_key.empty() && previous_key_given && video_key == previous_key;

  if (!settings.is_object()) return;
  if (changed) write_sources(settings, sources);
  if (default_was_official) settings["default_ai_source_id"] = fallback ? trimmed_id(*fallback) : kOfficialSourceId;
  if (reset_legacy) {
    settings["api_endpoint"] = fallback ? payload_string(*fallback, "baseURL").value_or("") : "";
    settings["api_key"] = fallback ? payload_string(*fallback, "apiKey").value_or("") : "";
    settings["model_name"] = fallback ? payload_string(*fallback, "model").value_or("") : "";
  }
  if (reset_legacy || video_was_official) settings["video_api_key"] = "";
}

}  // namespace vantor::official_account
