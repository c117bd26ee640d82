/*
 * Builds the JSON body of a speech request and checks the values the speech provider limits.
 * build_speech_request_body first settles the model family, because it governs the input check and
 * whether a prompt and an emotion are sent, then adds the keys one after another and lets "extra"
 * fill only the gaps. For CosyVoice the input passes three text scans, from the most specific
 * refusal to the most general, before the attributes of its speak tags are measured. No state is
 * kept between calls, and the first failed check ends the build with its message.
 */
#include "voice_service/speech_body.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/text_helpers.h"
#include "voice_service/voice_config.h"

namespace vantor::voice_service {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Limits of the request's own "speed" and "pitch", both ends included. The "pitch" attribute of a
// speak tag is on another scale, 0.5 to 2, checked in validate_speak_tags.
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

// Kept in lower case because they are searched in the lowered input, anywhere in it: "(Laughs)" in
// the middle of a sentence is refused as well.
constexpr std::string_view kMinimaxToneMarkers[] = {"(laughs)", "(sighs)", "(breath)"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A bound as the error texts write it: the shortest decimal form, no fraction when whole.
std::string bound_text(double value) {
  char buffer[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same value: 0.5
  // gives "0.5" and 100.0 gives "100". It writes no terminating null, so the string is built from
  // the two ends.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// A decimal floating-point text as a whole: optional sign, digits with an optional point
// and exponent, or inf / infinity / nan in any case. No blanks around it.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a leading minus but no plus, so one plus is dropped by hand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // The parenthesis is refused because from_chars would also read the long NaN form, as in
  // "nan(1)".
  if (digits.empty() || digits.front() == '+' || digits.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed: "0.9x" parses without error but stops before the end, and "1e999" is
  // read to the end but is out of range.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The names of every tag the text opens or closes, lower-cased, in text order.
std::vector<std::string> ssml_tag_names(std::string_view lowered) {
  std::vector<std::string> names;
  for (std::size_t at = lowered.find('<'); at != std::string_view::npos; at = lowered.find('<', at + 1)) {
    std::size_t name_start = at + 1;
    while (name_start < lowered.size() && lowered[name_start] == '/') ++name_start;
    // A bracket with no letter after it opens no tag, so plain text such as "3 < 5" gives no name
    // and is not refused.
    if (name_start >= lowered.size() || !is_ascii_letter(lowered[name_start])) continue;
    std::size_t name_end = name_start;
    // The hyphen belongs to the name, so "say-as" stays whole, while a blank ends it and keeps the
    // attributes out.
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
    // A closing tag has a slash after its bracket and is not found by this search. A longer name
    // such as "speaker" has already been refused by the tag scan in validate_cosyvoice_input.
    const std::size_t open = lowered.find("<speak", from);
    if (open == std::string_view::npos) return {};
    const std::size_t close = lowered.find('>', open);
    if (close == std::string_view::npos) return fail("CosyVoice SSML `<speak>` tag is not closed");
    // Positions found in the lowered copy are used on the original, so the two must have the same
    // length. The slice from the original keeps the value as written for the error texts.
    const std::string_view tag = text.substr(open, close - open + 1);
    if (auto checked = validate_cosyvoice_speak_attr(tag, "rate", 0.5, 2.0); !checked) return checked;
    if (auto checked = validate_cosyvoice_speak_attr(tag, "pitch", 0.5, 2.0); !checked) return checked;
    if (auto checked = validate_cosyvoice_speak_attr(tag, "volume", 0.0, 100.0); !checked) return checked;
    if (auto volume = xml_attr_value(tag, "volume")) {
      // The range check has passed by now, so this catches values inside it: 0 is accepted, 15 is
      // refused, 20 is accepted.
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
  // This runs before the tag scan, which would refuse a "prosody" tag too, but only with the
  // general list of supported tags. The constructs are prefixes, so whatever attributes follow do
  // not matter.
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

// An integer pitch that fits a signed 64-bit value; floats and texts give none.
std::optional<std::int64_t> integer_pitch(const Json* holder) { return json_whole_i64(json_member(holder, "pitch")); }

// Joined from the table itself, so the refusal names exactly the emotions the lookup accepts.
std::string emotion_list_text() {
  std::string text;
  for (std::string_view emotion : kSpeechEmotions) {
    if (!text.empty()) text += ", ";
    text += emotion;
  }
  return text;
}

// The validated emotion: the request's, else the one in "voice_setting"; none when blank.
Result<std::optional<std::string>> speech_emotion(const SpeechControls& controls, const Json* voice_setting) {
  // The outer result tells of a refusal, the inner optional whether there is an emotion to send. A
  // value in "voice_setting" that is no text is passed over.
  std::optional<std::string> raw = controls.emotion;
  if (!raw && voice_setting) {
    auto nested = voice_setting->find("emotion");
    if (nested != voice_setting->end() && nested->is_string()) raw = nested->get<std::string>();
  }
  if (!raw) return std::optional<std::string>();
  std::string emotion = ascii_lower(trim_text(*raw));
  if (emotion.empty()) return std::optional<std::string>();
  // The usual spelling is turned into the provider's before the lookup: "Whisper" is lowered to
  // "whisper", becomes "whipser", and goes into the body that way.
  if (emotion == "whisper") emotion = "whipser";
  if (std::ranges::find(kSpeechEmotions, emotion) == std::end(kSpeechEmotions)) {
    return fail("voice.speech emotion must be one of " + emotion_list_text());
  }
  return std::optional<std::string>(std::move(emotion));
}

// The pointer leads into the optional passed in and is valid only while that optional lives
// unchanged. Null stands for an absent value and for one that is no object.
const Json* object_or_null(const std::optional<Json>& value) {
  return value && value->is_object() ? &*value : nullptr;
}

}  // namespace

Result<void> validate_cosyvoice_speak_attr(std::string_view tag, std::string_view name, double lower,
                                           double upper) {
  auto value = xml_attr_value(tag, name);
  // The attributes are optional, so a missing one passes; only a value that is present is
  // measured.
  if (!value) return {};
  const std::string range = "[" + bound_text(lower) + ", " + bound_text(upper) + "]";
  const std::string attribute = "CosyVoice SSML `<speak>` attribute `" + std::string(name) + "` must ";
  auto number = parse_decimal(*value);
  if (!number) return fail(attribute + "be a number in " + range + ", got `" + *value + "`");
  // A NaN fails both comparisons' negation and so counts as out of range.
  if (!(*number >= lower && *number <= upper)) return fail(attribute + "be in " + range + ", got `" + *value + "`");
  return {};
}

Result<Json> build_speech_request_body(const SpeechRequest& request, std::string input, std::string voice_id,
                                       std::string model, std::string response_format) {
  const SpeechControls& controls = request.controls;
  // The family is read before the model is moved into the body, since the string must not be
  // relied on after that.
  const bool cosyvoice = is_cosyvoice_model(model);
  const bool minimax = is_minimax_tts_model(model);
  // A model of the CosyVoice family alone gets the prompt and no emotion, one of the MiniMax
  // family alone the emotion and no prompt, and a model of neither gets both.
  const bool prompt_allowed = cosyvoice || !minimax;
  const bool emotion_allowed = minimax || !cosyvoice;
  if (cosyvoice) {
    if (auto checked = validate_cosyvoice_input(input); !checked) return fail(checked.error());
  }
  const Json* voice_setting = object_or_null(controls.voice_setting);

  // The voice id is copied while the other texts are moved, because "voice_setting" may need it
  // below.
  Json body{{"model", std::move(model)},
            {"input", std::move(input)},
            {"voice_id", voice_id},
            {"response_format", std::move(response_format)},
            {"return_audio_binary", true}};
  if (prompt_allowed && controls.style_prompt) body["prompt"] = *controls.style_prompt;
  if (controls.language_hints) body["language_hints"] = *controls.language_hints;

  std::optional<double> speed = controls.speed;
  if (!speed) speed = voice_setting_number(controls.voice_setting, "speed", "speed_rate");
  if (speed) {
    // Written as a negated range so that a NaN, which fails every comparison, is refused; 0.5 and
    // 2.0 themselves pass.
    if (!(*speed >= kMinSpeed && *speed <= kMaxSpeed)) return fail("voice.speech speed must be between 0.5 and 2.0");
    body["speed"] = *speed;
  }

  std::optional<std::int64_t> pitch = controls.pitch;
  if (!pitch) pitch = integer_pitch(voice_setting);
  if (pitch) {
    if (*pitch < kMinPitch || *pitch > kMaxPitch) return fail("voice.speech pitch must be between -12 and 12");
    body["pitch"] = *pitch;
  }

  // For a model that takes no emotion the validation is skipped too, so an unknown emotion in the
  // controls is left out and does not fail the request.
  if (emotion_allowed) {
    auto emotion = speech_emotion(controls, voice_setting);
    if (!emotion) return fail(emotion.error());
    if (*emotion) body["emotion"] = std::move(**emotion);
  }

  std::optional<double> silence = controls.add_silence;
  if (!silence) silence = voice_setting_number(controls.voice_setting, "addSilence", "add_silence");
  if (silence) body["add_silence"] = *silence;

  const std::pair<std::string_view, const std::optional<bool>*> flags[] = {
      {"prefer_sync_tts", &controls.prefer_sync_tts},
      {"prefer_async_tts", &controls.prefer_async_tts},
      {"async_tts", &controls.async_tts},
  };
  // Presence is tested, not the value: a flag set to false is sent as false, and an absent one
  // leaves its key out.
  for (const auto& [key, flag] : flags) {
    if (*flag) body[std::string(key)] = **flag;
  }
  if (const Json* audio_setting = object_or_null(controls.audio_setting)) body["audio_setting"] = *audio_setting;
  const std::pair<std::string_view, const std::optional<Json>*> audio_keys[] = {
      {"sample_rate", &request.sample_rate},
      {"bitrate", &request.bitrate},
      {"channel", &request.channel},
  };
  for (const auto& [key, value] : audio_keys) {
    if (*value) body[std::string(key)] = **value;
  }
  if (controls.format) body["format"] = *controls.format;
  // The settings are edited in a copy, since the request is const. "emotion" is removed for a
  // model that takes none, as it would otherwise travel inside this object, and a "voice_id"
  // already there is kept. An empty object is not sent.
  if (voice_setting && !voice_setting->empty()) {
    Json settings = *voice_setting;
    if (!emotion_allowed) settings.erase("emotion");
    if (!settings.contains("voice_id")) settings["voice_id"] = voice_id;
    body["voice_setting"] = std::move(settings);
  }
  if (controls.language_boost) body["language_boost"] = *controls.language_boost;
  if (const Json* extra = object_or_null(request.extra)) {
    for (auto member = extra->begin(); member != extra->end(); ++member) {
      // Keys set above win: with a speed of 1.2 in the body, an extra "speed" of 1.5 is dropped,
      // while a key the body lacks is added as given.
      if (!body.contains(member.key())) body[member.key()] = member.value();
    }
  }
  return body;
}

std::optional<Json> merged_setting(const std::optional<Json>& base, const std::optional<Json>& overlay) {
  // The overlay wins key by key at the top level only: {"speed": 1, "pitch": 2} under {"speed":
  // 1.5} gives {"speed": 1.5, "pitch": 2}, but a nested object is replaced whole. A value that is
  // no object counts as empty, and an empty result as none.
  Json merged = base && base->is_object() ? *base : Json::object();
  if (overlay && overlay->is_object()) {
    for (auto member = overlay->begin(); member != overlay->end(); ++member) merged[member.key()] = member.value();
  }
  if (merged.empty()) return std::nullopt;
  return merged;
}

std::optional<double> voice_setting_number(const std::optional<Json>& voice_setting, std::string_view first,
                                           std::string_view second) {
  if (!voice_setting || !voice_setting->is_object()) return std::nullopt;
  for (std::string_view key : {first, second}) {
    auto value = voice_setting->find(key);
    // A key holding anything but a number counts as missing, so a "speed" given as the text "1.2"
    // falls through to the second spelling.
    if (value != voice_setting->end() && value->is_number()) return value->get<double>();
  }
  return std::nullopt;
}

std::optional<std::string> audio_setting_format(const std::optional<Json>& audio_setting) {
  if (!audio_setting || !audio_setting->is_object()) return std::nullopt;
  auto format = audio_setting->find("format");
  if (format == audio_setting->end() || !format->is_string()) return std::nullopt;
  // The text is handed on as written, neither trimmed nor compared with known formats.
  return format->get<std::string>();
}

std::optional<std::string> xml_attr_value(std::string_view tag, std::string_view name) {
  // The name is searched in a lowered copy and the value cut from the original, so "RATE" is found
  // under "rate" and the value keeps its case.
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
    // Without a closing quote, find gives npos and the value runs to the end of the tag.
    return std::string(rest.substr(0, rest.find(quote)));
  }
  // An unquoted value ends at a blank, a slash or the closing bracket: volume=60/ gives "60".
  std::size_t end = 0;
  while (end < rest.size() && !is_ascii_space(rest[end]) && rest[end] != '/' && rest[end] != '>') ++end;
  return std::string(rest.substr(0, end));
}

}  // namespace vantor::voice_service
