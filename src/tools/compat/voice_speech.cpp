#include "tools/compat/voice_speech.h"

#include <optional>

namespace vantor::tools::compat {
namespace {

// Removes the key from the object and returns its value, if it was there.
std::optional<Json> take_speech_key(Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  Json value = std::move(*found);
  object.erase(found);
  return value;
}

const Json* first_speech_key(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto found = object.find(key);
    if (found != object.end()) return &*found;
  }
  return nullptr;
}

bool names_top_level_voice(const Json& result) {
  return result.contains("voiceId") || result.contains("voice_id");
}

}  // namespace

Json normalize_voice_speech_payload(const Json& payload) {
  Json result = payload.is_object() ? payload : Json::object();

  if (std::optional<Json> input = take_speech_key(result, "input")) {
    if (input->is_object()) {
      if (const Json* text = first_speech_key(*input, {"input", "text", "script"})) result["input"] = *text;
      if (!names_top_level_voice(result)) {
        if (const Json* voice =
                first_speech_key(*input, {"voiceId", "voice_id", "voice", "voiceRef", "voice_ref", "id"})) {
          result["voiceId"] = *voice;
        }
      }
    } else {
      result["input"] = std::move(*input);
    }
  }

  if (!result.contains("input")) {
    std::optional<Json> text = take_speech_key(result, "text");
    if (!text) text = take_speech_key(result, "script");
    if (text) result["input"] = std::move(*text);
  }

  if (!names_top_level_voice(result)) {
    for (const char* key : {"voice", "voiceRef", "voice_ref", "id"}) {
      if (std::optional<Json> voice = take_speech_key(result, key)) {
        result["voiceId"] = std::move(*voice);
        break;
      }
    }
  }

  if (!result.contains("waitForCompletion")) result["waitForCompletion"] = true;
  return result;
}

}  // namespace vantor::tools::compat
