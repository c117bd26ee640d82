#include "voice_service/system_voices.h"

#include "base/payload.h"
#include "voice_service/voice_items.h"

namespace vantor::voice_service {

namespace {

Json system_voice_item(const Json& row, const std::string& voice_id) {
  auto field = [&](std::string_view key) { return payload_string(row, key).value_or(""); };
  const std::string name = payload_string(row, "voice_name").value_or(voice_id);
  const std::string boost = field("language_boost");
  const std::string zh = field("language_zh");
  const std::string en = field("language_en");
  const std::string gender = field("gender_hint");
  return Json{{"id", voice_id},          {"value", voice_id},      {"voiceId", voice_id},
              {"voice_id", voice_id},    {"name", name},           {"title", name},
              {"status", "ready"},       {"source", "system"},     {"provider", "minimax"},
              {"systemVoice", true},     {"language", boost},      {"languageBoost", boost},
              {"language_boost", boost}, {"languageZh", zh},       {"language_zh", zh},
              {"languageEn", en},        {"language_en", en},      {"genderHint", gender},
              {"gender_hint", gender}};
}

}  // namespace

std::vector<Json> system_voice_list_items_from_table(std::string_view table) {
  auto parsed = parse_json(table);
  if (!parsed || !parsed->is_object()) return {};
  auto rows = parsed->find("voices");
  if (rows == parsed->end() || !rows->is_array()) return {};
  std::vector<Json> items;
  items.reserve(rows->size());
  for (const Json& row : *rows) {
    auto voice_id = payload_string(row, "voice_id");
    if (!voice_id) continue;
    items.push_back(system_voice_item(row, *voice_id));
  }
  return items;
}

std::vector<Json> minimax_system_voice_list_items() {
  return system_voice_list_items_from_table(minimax_system_voice_table());
}

void append_minimax_system_voices(std::vector<Json>& voices, std::unordered_set<std::string>& seen_ids) {
  for (Json& item : minimax_system_voice_list_items()) {
    auto voice_id = voice_list_item_id(item);
    if (!voice_id || !seen_ids.insert(*voice_id).second) continue;
    voices.push_back(std::move(item));
  }
}

Json by_language(const Json& voices) {
  Json groups = Json::object();
  if (!voices.is_array()) return groups;
  for (const Json& row : voices) {
    const Json* boost = row.is_object() ? json_member(&row, "language_boost") : nullptr;
    if (boost == nullptr || !boost->is_string()) continue;
    Json& group = groups[boost->get<std::string>()];
    if (!group.is_array()) group = Json::array();
    group.push_back(row);
  }
  return groups;
}

}  // namespace vantor::voice_service
