#include "voice_service/speech_body.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/payload.h"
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

constexpr double kMinSpeed = 0.5;
constexpr double kMaxSpeed = 2.0;
constexpr std::int64_t kMinPitch = -12;
constexpr std::int64_t kMaxPitch = 12;

// The emotions the provider accepts, in the order the error lists them. "whipser" is
// the provider's own spelling.
constexpr std::string_view kSpeechEmotions[] = {"happy",     "sad",  "angry",  "fearful", "disgusted",
                                                "surprised", "calm", "fluent", "whipser"};

// SSML tags that CosyVoice reads, lower-cased.
constexpr std::string_view kCosyvoiceTags[] = {"sub", "speak", "break", "say-as", "phoneme", "soundevent"};

// Constructs that CosyVoice refuses outright, each with the hint of what to write.
constexpr std::pair<std::string_view, std::string_view> kCosyvoiceForbidden[] = {
    {"<prosody",
     "CosyVoice does not support `<prosody>`; use `<speak rate=\"0.9\" pitch=\"0.95\" volume=\"60\">...</speak>` "
     "or plain text."},
    {"</prosody", "CosyVoice does not support `<prosody>`; remove the tag before calling voice.speech."},
    {"<emphasis", "CosyVoice does not support `<emphasis>`; express emphasis with punctuation and `<break/>`."},
    {"<voice", "CosyVoice does not support W3C `<voice>`; use payload `voiceId` instead."},
    {"<#", "CosyVoice does not support MiniMax pause markers like `<#0.6#>`; use `<break time=\"600ms\"/>`."},
};

constexpr std::string_view kMinimaxToneMarkers[] = {"(laughs)", "(sighs)", "(breath)"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A bound as the error texts write it: the shortest decimal form, no fraction when whole.
std::string bound_text(double value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// A decimal floating-point text as a whole: optional sign, digits with an optional point
// and exponent, or inf / infinity / nan in any case. No blanks around it.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The names of every tag the text opens or closes, lower-cased, in text order.
std::vector<std::string> ssml_tag_names(std::string_view lowered) {
  std::vector<std::string> names;
  for (std::size_t at = lowered.find('<'); at != std::string_view::npos; at = lowered.find('<', at + 1)) {
    std::size_t name_start = at + 1;
    while (name_start < lowered.size() && lowered[name_start] == '/') ++name_start;
    if (name_start >= lowered.size() || !is_ascii_letter(lowered[name_start])) continue;
    std::size_t name_end = name_start;
    while (name_end < lowered.size() &&
           (is_ascii_letter(lowered[name_end]) || is_ascii_digit(lowered[name_end]) || lowered[name_end] == '-')) {
      ++name_end;
    }
    names.emplace_back(lowered.substr(name_start, name_end - name_start));
  }
  return names;
}

// Every `<speak ...>` start tag: rate and pitch 0.5 to 2, volume 0 to 100 and not a
// near-silent value above 0 and below 20.
Result<void> validate_speak_tags(std::string_view text, std::string_view lowered) {
  std::size_t from = 0;
  while (true) {
    const std::size_t open = lowered.find("<speak", from);
    if (open == std::string_view::npos) return {};
    const std::size_t close = lowered.find('>', open);
    if (close == std::string_view::npos) return fail("CosyVoice SSML `<speak>` tag is not closed");
    const std::string_view tag = text.substr(open, close - open + 1);
    if (auto checked = validate_cosyvoice_speak_attr(tag, "rate", 0.5, 2.0); !checked) return checked;
    if (auto checked = validate_cosyvoice_speak_attr(tag, "pitch", 0.5, 2.0); !checked) return checked;
    if (auto checked = validate_cosyvoice_speak_attr(tag, "volume", 0.0, 100.0); !checked) return checked;
    if (auto volume = xml_attr_value(tag, "volume")) {
      if (auto number = parse_decimal(*volume); number && *number > 0 && *number < 20) {
        return fail("CosyVoice SSML `<speak>` attribute `volume` uses a 0-100 scale, got `" + *volume +
                    "`. Values below 20 are near silent; use about 45-70 for normal narration.");
      }
    }
    from = close + 1;
  }
}

// The restricted SSML that CosyVoice reads: no MiniMax markers, no tags outside its
// set, and `<speak>` attributes within their ranges.
Result<void> validate_cosyvoice_input(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  for (const auto& [construct, message] : kCosyvoiceForbidden) {
    if (lowered.find(construct) != std::string::npos) return fail(std::string(message));
  }
  for (std::string_view marker : kMinimaxToneMarkers) {
    if (lowered.find(marker) != std::string::npos) {
      return fail("CosyVoice does not support MiniMax tone marker `" + std::string(marker) +
                  "`; remove it from input.");
    }
  }
  for (const std::string& name : ssml_tag_names(lowered)) {
    if (std::ranges::find(kCosyvoiceTags, name) == std::end(kCosyvoiceTags)) {
      return fail("CosyVoice SSML tag `<" + name +
                  ">` is not supported. Supported tags: speak, break, sub, phoneme, soundEvent, say-as.");
    }
  }
  return validate_speak_tags(text, lowered);
}

// The first key of the payload that holds a JSON number, as a double.
std::optional<double> first_payload_number(const Json& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto found = payload.find(key);
    if (found != payload.end() && found->is_number()) return found->get<double>();
  }
  return std::nullopt;
}

// An integer pitch that fits a signed 64-bit value; floats and texts give none.
std::optional<std::int64_t> integer_pitch(const Json* holder) { return json_whole_i64(json_member(holder, "pitch")); }

std::string emotion_list_text() {
  std::string text;
  for (std::string_view emotion : kSpeechEmotions) {
    if (!text.empty()) text += ", ";
    text += emotion;
  }
  return text;
}

// The validated emotion: the payload's, else the one in "voice_setting"; none when blank.
Result<std::optional<std::string>> speech_emotion(const Json& payload, const Json* voice_setting) {
  std::optional<std::string> raw = payload_string(payload, "emotion");
  if (!raw && voice_setting) {
    auto nested = voice_setting->find("emotion");
    if (nested != voice_setting->end() && nested->is_string()) raw = nested->get<std::string>();
  }
  if (!raw) return std::optional<std::string>();
  std::string emotion = ascii_lower(trim_text(*raw));
  if (emotion.empty()) return std::optional<std::string>();
  if (emotion == "whisper") emotion = "whipser";
  if (std::ranges::find(kSpeechEmotions, emotion) == std::end(kSpeechEmotions)) {
    return fail("voice.speech emotion must be one of " + emotion_list_text());
  }
  return std::optional<std::string>(std::move(emotion));
}

void copy_member(Json& body, const Json& payload, std::string_view key) {
  if (!payload.is_object()) return;
  auto found = payload.find(key);
  if (found != payload.end()) body[std::string(key)] = *found;
}

void copy_boolean(Json& body, const Json& payload, std::string_view key) {
  if (!payload.is_object()) return;
  auto found = payload.find(key);
  if (found != payload.end() && found->is_boolean()) body[std::string(key)] = *found;
}

}  // namespace

Result<void> validate_cosyvoice_speak_attr(std::string_view tag, std::string_view name, double lower,
                                           double upper) {
  auto value = xml_attr_value(tag, name);
  if (!value) return {};
  const std::string range = "[" + bound_text(lower) + ", " + bound_text(upper) + "]";
  const std::string attribute = "CosyVoice SSML `<speak>` attribute `" + std::string(name) + "` must ";
  auto number = parse_decimal(*value);
  if (!number) return fail(attribute + "be a number in " + range + ", got `" + *value + "`");
  // A NaN fails both comparisons' negation and so counts as out of range.
  if (!(*number >= lower && *number <= upper)) return fail(attribute + "be in " + range + ", got `" + *value + "`");
  return {};
}

Result<Json> build_speech_request_body(const Json& payload, std::string input, std::string voice_id,
                                       std::string model, std::string response_format) {
  const bool cosyvoice = is_cosyvoice_model(model);
  const bool minimax = is_minimax_tts_model(model);
  const bool prompt_allowed = cosyvoice || !minimax;
  const bool emotion_allowed = minimax || !cosyvoice;
  if (cosyvoice) {
    if (auto checked = validate_cosyvoice_input(input); !checked) return fail(checked.error());
  }
  const Json* voice_setting = object_member(payload, "voice_setting");

  Json body{{"model", std::move(model)},
            {"input", std::move(input)},
            {"voice_id", voice_id},
            {"response_format", std::move(response_format)},
            {"return_audio_binary", true}};
  if (prompt_allowed) {
    if (auto prompt = first_payload_string(payload, {"prompt", "stylePrompt", "style_prompt"})) body["prompt"] = *prompt;
  }
  if (payload.is_object()) {
    if (payload.contains("language_hints")) {
      body["language_hints"] = payload.at("language_hints");
    } else if (payload.contains("languageHints")) {
      body["language_hints"] = payload.at("languageHints");
    }
  }

  std::optional<double> speed = first_payload_number(payload, {"speed", "speed_rate"});
  if (!speed) speed = nested_payload_f64_alias(payload, "speed", "speed_rate");
  if (speed) {
    if (!(*speed >= kMinSpeed && *speed <= kMaxSpeed)) return fail("voice.speech speed must be between 0.5 and 2.0");
    body["speed"] = *speed;
  }

  std::optional<std::int64_t> pitch = integer_pitch(&payload);
  if (!pitch) pitch = integer_pitch(voice_setting);
  if (pitch) {
    if (*pitch < kMinPitch || *pitch > kMaxPitch) return fail("voice.speech pitch must be between -12 and 12");
    body["pitch"] = *pitch;
  }

  if (emotion_allowed) {
    auto emotion = speech_emotion(payload, voice_setting);
    if (!emotion) return fail(emotion.error());
    if (*emotion) body["emotion"] = std::move(**emotion);
  }

  std::optional<double> silence = first_payload_number(payload, {"addSilence", "add_silence"});
  if (!silence) silence = nested_payload_f64_alias(payload, "addSilence", "add_silence");
  if (silence) body["add_silence"] = *silence;

  for (std::string_view flag : {"prefer_sync_tts", "prefer_async_tts", "async_tts"}) copy_boolean(body, payload, flag);
  if (const Json* audio_setting = object_member(payload, "audio_setting")) body["audio_setting"] = *audio_setting;
  for (std::string_view key : {"sample_rate", "bitrate", "channel", "format"}) copy_member(body, payload, key);
  if (voice_setting && !voice_setting->empty()) {
    Json settings = *voice_setting;
    if (!emotion_allowed) settings.erase("emotion");
    if (!settings.contains("voice_id")) settings["voice_id"] = voice_id;
    body["voice_setting"] = std::move(settings);
  }
  if (auto boost = first_payload_string(payload, {"languageBoost", "language_boost"})) body["language_boost"] = *boost;
  if (const Json* extra = object_member(payload, "extra")) {
    for (auto member = extra->begin(); member != extra->end(); ++member) {
      if (!body.contains(member.key())) body[member.key()] = member.value();
    }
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
