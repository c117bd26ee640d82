#include "voice_service/speech_sequence.h"

#include <string>
#include <string_view>

#include "base/payload.h"
#include "voice_service/speech_body.h"

namespace vantor::voice_service {

namespace {

constexpr std::size_t kSpeechSequenceMaxSegments = 50;

constexpr std::string_view kInheritedParentKeys[] = {
    "voiceId",        "voice_id",       "voice",          "voiceRef",         "model",
    "responseFormat", "response_format", "format",        "prompt",           "stylePrompt",
    "style_prompt",   "language_hints", "languageHints",  "languageBoost",    "language_boost",
    "speed",          "speed_rate",     "pitch",          "emotion",          "addSilence",
    "add_silence",    "prefer_sync_tts", "prefer_async_tts", "async_tts",     "projectId",
    "boundManuscriptPath", "sessionId", "ownerSessionId"};

std::optional<std::string> speech_segment_text(const Json& object) {
  if (auto input = payload_string(object, "input")) return input;
  return payload_string(object, "text");
}

std::string segment_requires_input(std::size_t number) {
  return "voice.speech sequence segment " + std::to_string(number) + " requires input";
}

}  // namespace

Result<std::vector<Json>> speech_sequence_segments(const Json& payload) {
  const Json* segments = payload.is_object() && payload.contains("segments") ? &payload.at("segments") : nullptr;
  if (!segments || !segments->is_array()) return fail("voice.speech sequence requires segments");
  if (segments->empty()) return fail("voice.speech sequence requires at least one segment");
  if (segments->size() > kSpeechSequenceMaxSegments) return fail("voice.speech sequence supports at most 50 segments");
  std::vector<Json> result;
  result.reserve(segments->size());
  for (std::size_t i = 0; i < segments->size(); ++i) {
    const Json& element = (*segments)[i];
    auto text = speech_segment_text(element);
    if (!text) return fail(segment_requires_input(i + 1));
    Json copy = element;
    copy["input"] = *text;
    result.push_back(std::move(copy));
  }
  return result;
}

Result<Json> speech_sequence_segment_payload(const Json& parent, const Json& segment, std::size_t index) {
  Json payload = Json::object();
  if (parent.is_object()) {
    for (std::string_view key : kInheritedParentKeys) {
      auto found = parent.find(std::string(key));
      if (found != parent.end()) payload[std::string(key)] = *found;
    }
  }
  merge_object_field(payload, parent, segment, "voice_setting");
  merge_object_field(payload, parent, segment, "audio_setting");
  if (parent.is_object()) {
    auto extra = parent.find("extra");
    if (extra != parent.end() && extra->is_object()) payload["extra"] = *extra;
  }
  if (segment.is_object()) {
    for (auto it = segment.begin(); it != segment.end(); ++it) {
      if (it.key() == "voice_setting" || it.key() == "audio_setting") continue;
      payload[it.key()] = it.value();
    }
  }
  auto text = speech_segment_text(payload);
  if (!text) return fail(segment_requires_input(index + 1));
  payload["input"] = *text;
  if (!payload.contains("title")) {
    const std::string parent_title = payload_string(parent, "title").value_or("TTS sequence");
    payload["title"] = parent_title + " segment " + std::to_string(index + 1);
  }
  payload["runtimeBypass"] = true;
  return payload;
}

}  // namespace vantor::voice_service
