#include "voice_service/voice_items.h"

#include "base/payload.h"
#include "base/text_helpers.h"
#include "voice_service/voice_config.h"

namespace vantor::voice_service {

namespace {

std::optional<std::string> item_text(const Json& item, std::initializer_list<std::string_view> keys) {
  if (auto value = first_payload_string(item, keys)) return value;
  if (!item.is_object()) return std::nullopt;
  auto data = item.find("data");
  if (data == item.end()) return std::nullopt;
  return first_payload_string(*data, keys);
}

}  // namespace

std::optional<std::string> voice_list_item_id(const Json& item) {
  return item_text(item, {"voice_id", "voiceId", "id", "value"});
}

std::optional<std::string> voice_list_item_name(const Json& item) {
  return item_text(item, {"name", "title", "voiceName"});
}

bool voice_list_item_is_usable(const Json& item) {
  const std::string status = ascii_lower(item_text(item, {"status"}).value_or(""));
  for (std::string_view unusable : {"error", "failed", "deleted", "canceled", "cancelled", "dead_lettered"}) {
    if (status == unusable) return false;
  }
  return true;
}

std::vector<Json> voice_list_items_from_value(const Json& value) {
  if (value.is_array()) return std::vector<Json>(value.begin(), value.end());
  if (voice_list_item_id(value)) return {value};
  if (value.is_object()) {
    for (std::string_view key : {"voices", "items", "data", "results"}) {
      auto member = value.find(key);
      if (member == value.end()) continue;
      std::vector<Json> items = voice_list_items_from_value(*member);
      if (!items.empty()) return items;
    }
  }
  return {};
}

bool voice_mapping_matches_model(const Json& voice, std::string_view model) {
  if (trim_text(model).empty()) return true;
  auto target = voice_target_tts_model(voice);
  return target && normalized_model_key(*target) == normalized_model_key(model);
}

Json voice_body_value(std::string_view body) {
  auto parsed = parse_json(body);
  if (parsed) return std::move(*parsed);
  return Json{{"raw", utf8_lossy(body)}};
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace vantor::voice_service
