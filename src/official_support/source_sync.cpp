#include "official_support/source_sync.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "base/clock.h"
#include "base/payload.h"
#include "http_utils/text.h"
#include "official_support/realm.h"

namespace vantor::official_support {

namespace text = http_utils::text;

namespace {

std::vector<Json> parse_sources(const Json& settings) {
  auto raw = payload_string(settings, "ai_sources_json");
  if (!raw) return {};
  auto parsed = parse_json(*raw);
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<std::vector<Json>>();
}

bool is_official_entry(const Json& source) {
  if (!source.is_object()) return false;
  auto it = source.find("id");
  return it != source.end() && it->is_string() && it->get_ref<const std::string&>() == kOfficialSourceId;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}


}  // namespace

bool official_model_is_chat_capable(const Json& item) {
  if (!item.is_object()) return false;
  if (auto list = item.find("capabilities"); list != item.end() && list->is_array()) {
    return std::any_of(list->begin(), list->end(), [](const Json& c) { return c.is_string() && c == "chat"; });
  }
  auto single = item.find("capability");
  return single != item.end() && single->is_string() && single->get_ref<const std::string&>() == "chat";
}

void official_sync_source_into_settings(Json& settings, const std::vector<Json>& models, bool seeding) {
  const std::string api_key = auth::official_ai_api_key_from_settings(settings).value_or("");
  const std::string base_url = official_base_url_from_settings(settings);
  std::vector<Json> sources = parse_sources(settings);

  const std::string default_id = payload_string(settings, "default_ai_source_id").value_or("");
  const bool default_dangling =
      default_id.empty() || std::none_of(sources.begin(), sources.end(), [&](const Json& source) {
        auto id = source.is_object() ? source.find("id") : source.end();
        return source.is_object() && id != source.end() && id->is_string() && text::trim(id->get<std::string>()) == default_id;
      });
  const bool default_official = default_id == kOfficialSourceId;
  const bool marker_set = payload_string(settings, "ai_model_defaults_initialized_at").has_value();
  const bool takes_over_default = seeding && !marker_set && (default_dangling || default_official);

  std::optional<Json> existing;
  for (const Json& source : sources) {
    if (is_official_entry(source)) {
      existing = source;
      break;
    }
  }
  std::erase_if(sources, is_official_entry);

  std::vector<std::string> ids;
  Json models_meta = Json::array();
  std::vector<std::string> chat_ids;
  for (const Json& item : models) {
    auto id_member = item.is_object() ? item.find("id") : item.end();
    if (!item.is_object() || id_member == item.end() || !id_member->is_string()) continue;
    const std::string& raw_id = id_member->get_ref<const std::string&>();
    if (official_model_is_chat_capable(item)) chat_ids.push_back(raw_id);
    std::string trimmed = text::trim_copy(raw_id);
    if (trimmed.empty() || contains(ids, trimmed)) continue;
    ids.push_back(trimmed);
    models_meta.push_back(item);
  }
  std::string fallback_model(kOfficialFallbackModel);
  for (const Json& item : models) {
    if (!official_model_is_chat_capable(item)) continue;
    auto id_member = item.find("id");
    if (id_member != item.end() && id_member->is_string()) fallback_model = id_member->get<std::string>();
    break;
  }
  const std::string legacy_chat = payload_string(settings, "model_name").value_or("");

  std::optional<std::string> chosen;
  if (!seeding || (marker_set && default_official)) {
    if (existing) {
      if (auto model = payload_string(*existing, "model"); model && contains(ids, *model)) chosen = *model;
    }
    if (!chosen && !legacy_chat.empty() && contains(ids, legacy_chat)) chosen = legacy_chat;
  }
  if (!chosen && !legacy_chat.empty() && contains(chat_ids, legacy_chat)) chosen = legacy_chat;
  if (!chosen) {
    std::string trimmed_fallback = text::trim_copy(fallback_model);
    if (!trimmed_fallback.empty() && contains(chat_ids, trimmed_fallback)) chosen = trimmed_fallback;
  }
  if (!chosen && !chat_ids.empty()) chosen = chat_ids.front();
  if (!chosen && chat_ids.empty() && !legacy_chat.empty()) chosen = legacy_chat;
  const std::string model = chosen.value_or(std::string(kOfficialFallbackModel));

  Json entry{{"apiKey", api_key},
             {"baseURL", base_url},
             {"id", kOfficialSourceId},
             {"model", model},
             {"models", ids},
             {"modelsMeta", std::move(models_meta)},
             {"name", "Vantor Official"},
             {"presetId", kOfficialPresetId},
             {"protocol", "openai"}};
  sources.insert(sources.begin(), std::move(entry));

  if (!settings.is_object()) return;
  settings["ai_sources_json"] = dump_compact_or(Json(sources), "[]");

  if (takes_over_default) {
    settings["default_ai_source_id"] = kOfficialSourceId;
    settings["api_endpoint"] = base_url;
    settings["api_key"] = api_key;
    settings["model_name"] = model;
    constexpr std::string_view kScopeKeys[] = {"model_name_wander", "model_name_chatroom", "model_name_knowledge",
                                               "model_name_kestrix"};
    std::vector<std::optional<std::string>> current;
    for (std::string_view key : kScopeKeys) current.push_back(payload_string(settings, key));
    for (std::size_t i = 0; i < std::size(kScopeKeys); ++i) {
      const auto& value = current[i];
      bool keep = value && (ids.empty() || contains(ids, *value));
      settings[std::string(kScopeKeys[i])] = keep ? *value : std::string();
    }
    if (!settings.contains("ai_model_defaults_initialized_at")) settings["ai_model_defaults_initialized_at"] = now_iso();
  }

  settings["video_endpoint"] = base_url;
  settings["video_api_key"] = api_key;
  settings["vantor_official_models_json"] = dump_compact_or(Json(models), "[]");
}

bool sync_official_cached_models_into_settings(Json& settings) {
  std::vector<Json> cached = auth::official_settings_models(settings);
  if (cached.empty()) return false;
  official_sync_source_into_settings(settings, cached, false);
  return true;
}

}  // namespace vantor::official_support
