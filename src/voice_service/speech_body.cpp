#include "voice_service/speech_body.h"

#include "base/text_helpers.h"
#include "voice_service/voice_config.h"

namespace vantor::voice_service {

namespace {

const Json* object_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto member = value.find(key);
  if (member == value.end() || !member->is_object()) return nullptr;
  return &*member;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Result<Json> build_speech_request_body(const Json& payload, std::string input, std::string voice_id,
                                       std::string model, std::string response_format) {
  const bool cosyvoice = is_cosyvoice_model(model);
  const bool minimax = is_minimax_tts_model(model);
  const bool emotion_allowed = minimax || !cosyvoice;
  Json body{{"model", std::move(model)},
            {"input", std::move(input)},
            {"voice_id", voice_id},
            {"response_format", std::move(response_format)},
            {"return_audio_binary", true}};
  if (const Json* audio_setting = object_member(payload, "audio_setting")) body["audio_setting"] = *audio_setting;
  if (const Json* voice_setting = object_member(payload, "voice_setting"); voice_setting && !voice_setting->empty()) {
    Json settings = *voice_setting;
    if (!emotion_allowed) settings.erase("emotion");
    if (!settings.contains("voice_id")) settings["voice_id"] = voice_id;
    body["voice_setting"] = std::move(settings);
  }
  return body;
}

void merge_object_field(Json& target, const Json& base, const Json& overlay, std::string_view field) {
  const Json* from_base = object_member(base, field);
  Json merged = from_base ? *from_base : Json::object();
  if (const Json* from_overlay = object_member(overlay, field)) {
    for (auto member = from_overlay->begin(); member != from_overlay->end(); ++member) {
      merged[member.key()] = member.value();
    }
  }
  if (!merged.empty()) target[std::string(field)] = std::move(merged);
}

std::optional<double> nested_payload_f64_alias(const Json& payload, std::string_view first, std::string_view second) {
  const Json* settings = object_member(payload, "voice_setting");
  if (!settings) return std::nullopt;
  for (std::string_view key : {first, second}) {
    auto value = settings->find(key);
    if (value != settings->end() && value->is_number()) return value->get<double>();
  }
  return std::nullopt;
}

std::optional<std::string> nested_payload_string_alias(const Json& payload) {
  const Json* settings = object_member(payload, "audio_setting");
  if (!settings) return std::nullopt;
  auto format = settings->find("format");
  if (format == settings->end() || !format->is_string()) return std::nullopt;
  return format->get<std::string>();
}

std::optional<std::string> xml_attr_value(std::string_view tag, std::string_view name) {
  const std::string lowered_tag = ascii_lower(tag);
  const std::string needle = ascii_lower(name) + "=";
  const std::size_t found = lowered_tag.find(needle);
  if (found == std::string::npos) return std::nullopt;
  std::string_view rest = tag.substr(found + needle.size());
  while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  if (rest.front() == '"' || rest.front() == '\'') {
    const char quote = rest.front();
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find(quote)));
  }
  std::size_t end = 0;
  while (end < rest.size() && !is_ascii_space(rest[end]) && rest[end] != '/' && rest[end] != '>') ++end;
  return std::string(rest.substr(0, end));
}

}  // namespace vantor::voice_service
