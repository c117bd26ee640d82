/*
 * Turns the JSON payloads of the voice channels into the request structs used by the voice
 * service. Reading has two stages: the record tables fill a wire struct that holds each spelling
 * of a key in a field of its own, then a reader function folds those spellings into one value by a
 * fixed order of preference. Clone and speech payloads go through a reader that forgives values of
 * the wrong kind; lookup, list and bind payloads do not. A new key therefore needs a wire field, a
 * table entry and a place in the folding.
 */
#include "voice_service/requests.h"

#include <charconv>
#include <initializer_list>
#include <system_error>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/text_helpers.h"
#include "record_io/given_value.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"

namespace vantor::voice_service {

namespace {

// A value stored as it comes, null included: only a missing key leaves it out.
using StoredValue = record_io::GivenValue;

// The order of the arguments is the order of preference. Blank text counts as missing, so an
// absent value, "  " and " a " together give "a". A value that is returned is trimmed and not
// empty, which callers can rely on. The pointers are dereferenced unchecked and must not be null.
std::optional<std::string> first_text(std::initializer_list<const std::optional<std::string>*> values) {
  for (const auto* value : values) {
    if (!*value) continue;
    auto trimmed = trim_text(**value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// The requests that name a gateway carry its keys beside their own, at the top level.
struct LookupWire : VoiceGatewayFields {
  // Keeping the spellings apart lets the reader choose by its own preference and not by the order
  // of the keys in the JSON.
  std::optional<std::string> voice_id_camel;
  std::optional<std::string> voice_id_snake;
  std::optional<std::string> id;
  std::optional<std::string> voice_id_kebab;
};

// Holds two kinds of keys. The plain texts are folded into the subject, the voice and the status,
// while the StoredValue ones are passed on under the spelling they came with.
struct BindWire {
  std::optional<std::string> owner_asset_id;
  std::optional<std::string> asset_id;
  std::optional<std::string> subject_id;
  std::optional<std::string> id;
  std::optional<std::string> owner_asset_id_kebab;
  std::optional<std::string> asset_id_kebab;
  std::optional<std::string> voice_id_camel;
  std::optional<std::string> voice_id_snake;
  std::optional<std::string> voice;
  std::optional<std::string> voice_id_kebab;
  std::optional<std::string> status;
  StoredValue name, language, clone_model, target_tts_model_camel, target_tts_model_snake, tts_model_camel,
      tts_model_snake, provider, sample_file_key, sample_file_path;
};

// The clone request's own keys beside the gateway's.
struct CloneWire : VoiceGatewayFields {
  // The model and ttsModel spellings are not repeated here; they come from the gateway base, and
  // the clone reader uses them beside these fields.
  std::optional<std::string> sample_path, sample_file_path, file_path, path, voice_path;
  std::optional<std::string> owner_asset_id, asset_id, subject_id;
  std::optional<std::string> sample_file_key_camel, sample_file_key_snake;
  std::optional<std::string> name, language;
  std::optional<std::string> target_tts_model_camel, target_tts_model_snake;
  // Optional so that an explicit false can be told from a missing key.
  std::optional<bool> write_back_camel, write_back_snake;
  std::optional<std::string> job_id;
  std::optional<bool> runtime_bypass, wait_for_completion;
  // Signed, so that a negative number can be recognized and dropped before it is turned into the
  // unsigned timeout of the request.
  std::optional<std::int64_t> timeout_ms;
  // Read by the job queue, or recorded by the subject clone.
  std::optional<std::string> source, priority, project_id, manuscript_path, video_project_path, session_id,
      owner_session_id, tool_call_id, sample_source;
  // The workflow tool's spellings, already copied under the channel's keys.
  Json tool_sample_path, tool_file_path, tool_owner_asset_id, tool_asset_id, tool_sample_file_key;
};

// A number, or a text holding one (a leading "+" allowed): the sequence's pauses. Any
// other value holds none, and the pause's next spelling is looked at.
struct LooseNumber {
  std::optional<double> value;
};

// Returns true whatever the value is, so a malformed pause leaves the field empty and does not
// refuse the request. " +1.5 " gives 1.5, while "1.5s", true and null give nothing.
bool read_request_value(const Json& value, LooseNumber& out, std::string_view, std::string&) {
  out.value.reset();
  if (value.is_number()) {
    out.value = value.get<double>();
    return true;
  }
  if (value.is_string()) {
    std::string_view text = trim_text(value.get_ref<const std::string&>());
    // std::from_chars does not accept a leading plus, so it is taken off by hand. The second test
    // empties the text for "+-2", which would otherwise be read as -2.
    if (text.starts_with('+')) {
      text.remove_prefix(1);
      if (text.starts_with('+') || text.starts_with('-')) text = {};
    }
    double parsed = 0;
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The number has to reach the end of the text. For "1.5s" the parse succeeds but stops at the
    // "s", so the value is rejected.
    if (!text.empty() && failed == std::errc() && end == text.data() + text.size()) out.value = parsed;
  }
  return true;
}

// The controls under every spelling a request or segment may give them.
struct ControlsWire {
  // Shared by the whole speech request and by its segments, which lets one key table and one
  // folding function, controls_of, serve both. The model is left out because the two get it from
  // different places: a segment has a field for it, a speech request takes it from the gateway
  // keys.
  std::optional<std::string> input, text, voice_id_camel, voice_id_snake, voice, voice_ref;
  std::optional<std::string> response_format_camel, response_format_snake, format;
  std::optional<std::string> prompt, style_prompt_camel, style_prompt_snake;
  std::optional<std::vector<std::string>> language_hints_snake, language_hints_camel;
  std::optional<std::string> language_boost_camel, language_boost_snake;
  std::optional<double> speed, speed_rate;
  std::optional<std::int64_t> pitch;
  std::optional<std::string> emotion;
  std::optional<double> add_silence_camel, add_silence_snake;
  std::optional<bool> prefer_sync_tts, prefer_async_tts, async_tts;
  std::optional<record_io::JsonObject> voice_setting, audio_setting;
  std::optional<std::string> project_id, bound_manuscript_path, session_id, owner_session_id, title;
};

struct SegmentWire : ControlsWire {
  std::optional<std::string> model;
  // Plain LooseNumber values, since each can itself say that it holds no number. first_number
  // later picks among the six spellings for either side of the segment.
  LooseNumber pause_before_seconds_camel, pause_before_seconds_snake, pause_before_camel, pause_before_snake,
      silence_before_seconds_camel, silence_before_seconds_snake;
  LooseNumber pause_after_seconds_camel, pause_after_seconds_snake, pause_after_camel, pause_after_snake,
      silence_after_seconds_camel, silence_after_seconds_snake;
};

// A segment object: its known keys read as a segment, the others passed over.
struct SegmentEntry {
  // A type of its own around the wire struct, so that the elements of "segments" get their own
  // read_request_value, which filters the keys first.
  SegmentWire wire;
};
// Declared here but defined after the record tables, because its body goes through the schema of
// SegmentWire.
bool read_request_value(const Json& value, SegmentEntry& out, std::string_view path, std::string& error);

// Both bases are read through the same object, so they must not share a field name: a plain
// wire->name would then be ambiguous.
struct SpeechWire : ControlsWire, VoiceGatewayFields {
  std::optional<std::string> voice_target_camel, voice_target_snake, target_tts_model_camel, target_tts_model_snake;
  // Held as raw JSON and copied into the request as they came, with no check here of kind or
  // range.
  std::optional<Json> sample_rate, bitrate, channel;
  std::optional<record_io::JsonObject> extra;
  // Optional around the list, so that an empty list stays different from a missing one.
  std::optional<std::vector<SegmentEntry>> segments;
  std::optional<bool> allow_script_mismatch, runtime_bypass, wait_for_completion;
  std::optional<std::int64_t> timeout_ms;
  std::optional<std::string> job_id, source, priority, manuscript_path, video_project_path, tool_call_id;
  Json tool_voice_id;
};

}  // namespace

}  // namespace vantor::voice_service

namespace vantor {

namespace {

using VoiceGatewayRecord = voice_service::VoiceGatewayFields;

// The gateway's keys in the order the resolution looks at them, for the requests that
// carry them beside their own.
constexpr auto kGatewayFields = std::make_tuple(
    record_io::optional("baseURL", &VoiceGatewayRecord::base_url_upper),
    record_io::optional("baseUrl", &VoiceGatewayRecord::base_url_camel),
    record_io::optional("base_url", &VoiceGatewayRecord::base_url_snake),
    record_io::optional("endpoint", &VoiceGatewayRecord::endpoint),
    record_io::optional("apiKey", &VoiceGatewayRecord::api_key_camel),
    record_io::optional("api_key", &VoiceGatewayRecord::api_key_snake),
    record_io::optional("cloneModel", &VoiceGatewayRecord::clone_model_camel),
    record_io::optional("clone_model", &VoiceGatewayRecord::clone_model_snake),
    record_io::optional("ttsModel", &VoiceGatewayRecord::tts_model_camel),
    record_io::optional("tts_model", &VoiceGatewayRecord::tts_model_snake),
    record_io::optional("voiceTtsModel", &VoiceGatewayRecord::voice_tts_model_camel),
    record_io::optional("voice_tts_model", &VoiceGatewayRecord::voice_tts_model_snake),
    record_io::optional("presetId", &VoiceGatewayRecord::preset_id_camel),
    record_io::optional("preset_id", &VoiceGatewayRecord::preset_id_snake),
    record_io::optional("sourceId", &VoiceGatewayRecord::source_id_camel),
    record_io::optional("source_id", &VoiceGatewayRecord::source_id_snake),
    record_io::optional("modelName", &VoiceGatewayRecord::model_name_camel),
    record_io::optional("model_name", &VoiceGatewayRecord::model_name_snake),
    record_io::optional("model", &VoiceGatewayRecord::model),
    record_io::optional("protocol", &VoiceGatewayRecord::protocol),
    record_io::optional("reasoningEffort", &VoiceGatewayRecord::reasoning_effort_camel),
    record_io::optional("reasoning_effort", &VoiceGatewayRecord::reasoning_effort_snake),
    record_io::optional("providerTemplate", &VoiceGatewayRecord::provider_template_camel),
    record_io::optional("provider_template", &VoiceGatewayRecord::provider_template_snake),
    record_io::optional("provider", &VoiceGatewayRecord::provider));

}  // namespace

// Listing voices has no keys beyond the gateway's, so the gateway struct itself serves as the wire
// struct.
VANTOR_RECORD(voice_service::VoiceGatewayFields, "VoiceListRequest", kGatewayFields);

// kGatewayFields points at members of VoiceGatewayFields. It can be reused here, and in the speech
// and clone tables, because those wire structs derive from it.
VANTOR_RECORD(voice_service::LookupWire, "VoiceLookupRequest",
    optional("voiceId", &R::voice_id_camel), optional("voice_id", &R::voice_id_snake), optional("id", &R::id),
    optional("voice-id", &R::voice_id_kebab), kGatewayFields);

// The entries marked optional fill std::optional texts. The defaulted ones fill StoredValue
// fields, which record by themselves whether the key was given.
VANTOR_RECORD(voice_service::BindWire, "VoiceBindRequest",
    optional("ownerAssetId", &R::owner_asset_id), optional("assetId", &R::asset_id),
    optional("subjectId", &R::subject_id), optional("id", &R::id),
    optional("owner-asset-id", &R::owner_asset_id_kebab), optional("asset-id", &R::asset_id_kebab),
    optional("voiceId", &R::voice_id_camel), optional("voice_id", &R::voice_id_snake),
    optional("voice", &R::voice), optional("voice-id", &R::voice_id_kebab), optional("status", &R::status),
    defaulted("name", &R::name), defaulted("language", &R::language),
    defaulted("cloneModel", &R::clone_model), defaulted("targetTtsModel", &R::target_tts_model_camel),
    defaulted("target_tts_model", &R::target_tts_model_snake), defaulted("ttsModel", &R::tts_model_camel),
    defaulted("tts_model", &R::tts_model_snake), defaulted("provider", &R::provider),
    defaulted("sampleFileKey", &R::sample_file_key), defaulted("sampleFilePath", &R::sample_file_path));

using SpeechControlsWire = voice_service::ControlsWire;

// The order of this table does not decide which spelling wins; controls_of does. The table does
// decide what a segment may hold, since a control missing here is dropped from a segment before it
// is read.
constexpr auto kControlFields = std::make_tuple(
    record_io::optional("input", &SpeechControlsWire::input), record_io::optional("text", &SpeechControlsWire::text),
    record_io::optional("voiceId", &SpeechControlsWire::voice_id_camel),
    record_io::optional("voice_id", &SpeechControlsWire::voice_id_snake),
    record_io::optional("voice", &SpeechControlsWire::voice),
    record_io::optional("voiceRef", &SpeechControlsWire::voice_ref),
    record_io::optional("responseFormat", &SpeechControlsWire::response_format_camel),
    record_io::optional("response_format", &SpeechControlsWire::response_format_snake),
    record_io::optional("format", &SpeechControlsWire::format),
    record_io::optional("prompt", &SpeechControlsWire::prompt),
    record_io::optional("stylePrompt", &SpeechControlsWire::style_prompt_camel),
    record_io::optional("style_prompt", &SpeechControlsWire::style_prompt_snake),
    record_io::optional("language_hints", &SpeechControlsWire::language_hints_snake),
    record_io::optional("languageHints", &SpeechControlsWire::language_hints_camel),
    record_io::optional("languageBoost", &SpeechControlsWire::language_boost_camel),
    record_io::optional("language_boost", &SpeechControlsWire::language_boost_snake),
    record_io::optional("speed", &SpeechControlsWire::speed),
    record_io::optional("speed_rate", &SpeechControlsWire::speed_rate),
    record_io::optional("pitch", &SpeechControlsWire::pitch),
    record_io::optional("emotion", &SpeechControlsWire::emotion),
    record_io::optional("addSilence", &SpeechControlsWire::add_silence_camel),
    record_io::optional("add_silence", &SpeechControlsWire::add_silence_snake),
    record_io::optional("prefer_sync_tts", &SpeechControlsWire::prefer_sync_tts),
    record_io::optional("prefer_async_tts", &SpeechControlsWire::prefer_async_tts),
    record_io::optional("async_tts", &SpeechControlsWire::async_tts),
    record_io::optional("voice_setting", &SpeechControlsWire::voice_setting),
    record_io::optional("audio_setting", &SpeechControlsWire::audio_setting),
    record_io::optional("projectId", &SpeechControlsWire::project_id),
    record_io::optional("boundManuscriptPath", &SpeechControlsWire::bound_manuscript_path),
    record_io::optional("sessionId", &SpeechControlsWire::session_id),
    record_io::optional("ownerSessionId", &SpeechControlsWire::owner_session_id),
    record_io::optional("title", &SpeechControlsWire::title));

// Besides mapping keys to fields, this table is the list segment_key searches. A segment key that
// is not entered here, directly or through kControlFields, is passed over without an error.
VANTOR_RECORD(voice_service::SegmentWire, "SpeechSegment",
    kControlFields, optional("model", &R::model),
    defaulted("pauseBeforeSeconds", &R::pause_before_seconds_camel),
    defaulted("pause_before_seconds", &R::pause_before_seconds_snake),
    defaulted("pauseBefore", &R::pause_before_camel), defaulted("pause_before", &R::pause_before_snake),
    defaulted("silenceBeforeSeconds", &R::silence_before_seconds_camel),
    defaulted("silence_before_seconds", &R::silence_before_seconds_snake),
    defaulted("pauseAfterSeconds", &R::pause_after_seconds_camel),
    defaulted("pause_after_seconds", &R::pause_after_seconds_snake),
    defaulted("pauseAfter", &R::pause_after_camel), defaulted("pause_after", &R::pause_after_snake),
    defaulted("silenceAfterSeconds", &R::silence_after_seconds_camel),
    defaulted("silence_after_seconds", &R::silence_after_seconds_snake));

// "model", "ttsModel" and "tts_model" arrive through kGatewayFields, which is why just the target
// spellings are entered here although the reader folds them all.
VANTOR_RECORD(voice_service::SpeechWire, "SpeechRequest",
    kControlFields, kGatewayFields, optional("voiceTargetTtsModel", &R::voice_target_camel),
    optional("voice_target_tts_model", &R::voice_target_snake),
    optional("targetTtsModel", &R::target_tts_model_camel),
    optional("target_tts_model", &R::target_tts_model_snake), optional("sample_rate", &R::sample_rate),
    optional("bitrate", &R::bitrate), optional("channel", &R::channel), optional("extra", &R::extra),
    optional("segments", &R::segments), optional("allowScriptMismatch", &R::allow_script_mismatch),
    optional("runtimeBypass", &R::runtime_bypass), optional("waitForCompletion", &R::wait_for_completion),
    optional("timeoutMs", &R::timeout_ms), optional("jobId", &R::job_id), optional("source", &R::source),
    optional("priority", &R::priority), optional("manuscriptPath", &R::manuscript_path),
    optional("videoProjectPath", &R::video_project_path), optional("toolCallId", &R::tool_call_id),
    defaulted("voice-id", &R::tool_voice_id));

// The first five keys repeat kVoiceCloneSampleKeys of clone_sample.h in the same order, so a
// change to one list has to be made in the other as well.
VANTOR_RECORD(voice_service::CloneWire, "VoiceCloneRequest",
    optional("samplePath", &R::sample_path), optional("sampleFilePath", &R::sample_file_path),
    optional("filePath", &R::file_path), optional("path", &R::path), optional("voicePath", &R::voice_path),
    optional("ownerAssetId", &R::owner_asset_id), optional("assetId", &R::asset_id),
    optional("subjectId", &R::subject_id), optional("sampleFileKey", &R::sample_file_key_camel),
    optional("sample_file_key", &R::sample_file_key_snake), optional("name", &R::name),
    optional("language", &R::language), optional("targetTtsModel", &R::target_tts_model_camel),
    optional("target_tts_model", &R::target_tts_model_snake), optional("writeBack", &R::write_back_camel),
    optional("write_back", &R::write_back_snake), optional("jobId", &R::job_id),
    optional("runtimeBypass", &R::runtime_bypass), optional("waitForCompletion", &R::wait_for_completion),
    optional("timeoutMs", &R::timeout_ms), optional("source", &R::source), optional("priority", &R::priority),
    optional("projectId", &R::project_id), optional("manuscriptPath", &R::manuscript_path),
    optional("videoProjectPath", &R::video_project_path), optional("sessionId", &R::session_id),
    optional("ownerSessionId", &R::owner_session_id), optional("toolCallId", &R::tool_call_id),
    optional("sampleSource", &R::sample_source), defaulted("sample-path", &R::tool_sample_path),
    defaulted("file-path", &R::tool_file_path), defaulted("owner-asset-id", &R::tool_owner_asset_id),
    defaulted("asset-id", &R::tool_asset_id), defaulted("sample-file-key", &R::tool_sample_file_key),
    kGatewayFields);

}  // namespace vantor

namespace vantor::voice_service {

namespace {

// A channel called without a payload asks with none of its fields.
template <class R>
Result<R> read_voice_request(const Json& payload) {
  // Every field of the returned struct keeps its default, and the record reader is not called at
  // all.
  if (payload.is_null()) return R{};
  return record_io::read_request<R>(payload);
}

// A clone or a speech takes its keys one by one, as the payload accessors do: a value
// of another kind counts as missing, so the key takes its default. A payload that is
// no object is still refused, as the stored jobs that carry one expect.
template <class R>
Result<R> read_voice_payload_request(const Json& payload) {
  // Null goes on to the function above and comes back as an empty request; text, numbers and
  // arrays go on to its stricter reader.
  if (!payload.is_object()) return read_voice_request<R>(payload);
  return record_io::read_payload_request<R>(payload);
}

}  // namespace

namespace {

// Whether a segment knows the key, under any of its spellings.
bool segment_key(std::string_view key) {
  // Compares the key with each table entry and stops at the first match. "pause_before" is known,
  // while "segments" is not, so segments nested inside a segment are ignored.
  return std::apply([&](const auto&... field) { return ((field.key == key) || ...); },
                    record_io::Schema<SegmentWire>::fields);
}

// A segment's keys are read as the request's own are: a value of another kind is not
// given (the provider is sent none), and a segment that is no object gives none, so it
// has no text and the sequence names it as the segment without one.
bool read_request_value(const Json& value, SegmentEntry& out, std::string_view, std::string& error) {
  // Collects the known keys in a fresh object. A segment given as the text "hello" leaves it empty
  // and still counts as an entry, so the segments after it keep their positions.
  Json known = Json::object();
  if (value.is_object()) {
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
      if (segment_key(entry.key())) known[entry.key()] = entry.value();
    }
  }
  auto wire = record_io::read_payload_request<SegmentWire>(known);
  if (!wire) {
    error = wire.error().message();
    return false;
  }
  out.wire = std::move(*wire);
  return true;
}

// A zero is a number and ends the search: with "pauseBefore" at 0 and "silenceBeforeSeconds" at 2
// the result is 0. Negative numbers are returned too, as no range is checked here.
std::optional<double> first_number(std::initializer_list<const LooseNumber*> values) {
  for (const auto* value : values) {
    if (value->value) return value->value;
  }
  return std::nullopt;
}

std::optional<Json> object_value(const std::optional<record_io::JsonObject>& object) {
  // A missing object stays missing, while an empty one is passed on as a value that is present.
  if (!object) return std::nullopt;
  return object->value;
}

// Leaves controls.model unset. Both callers fill it in afterwards, and they must do so after this
// call, because assigning its result replaces the whole struct.
SpeechControls controls_of(const ControlsWire& wire) {
  SpeechControls controls;
  controls.input = first_text({&wire.input, &wire.text});
  controls.voice_id = first_text({&wire.voice_id_camel, &wire.voice_id_snake, &wire.voice});
  controls.voice_ref = first_text({&wire.voice_ref});
  // "format" is the last choice here and is also copied unchanged on the next line. A payload with
  // just "format" set to " mp3 " gives the response format "mp3" and the format " mp3 ".
  controls.response_format = first_text({&wire.response_format_camel, &wire.response_format_snake, &wire.format});
  controls.format = wire.format;
  controls.style_prompt = first_text({&wire.prompt, &wire.style_prompt_camel, &wire.style_prompt_snake});
  // Here the snake_case spelling comes first, unlike the texts around it. Presence alone decides,
  // so an empty "language_hints" list still hides a filled "languageHints".
  controls.language_hints = wire.language_hints_snake ? wire.language_hints_snake : wire.language_hints_camel;
  controls.language_boost = first_text({&wire.language_boost_camel, &wire.language_boost_snake});
  // Tested for presence and not for value: a "speed" of 0 is kept and "speed_rate" is not looked
  // at.
  controls.speed = wire.speed ? wire.speed : wire.speed_rate;
  controls.pitch = wire.pitch;
  controls.emotion = first_text({&wire.emotion});
  controls.add_silence = wire.add_silence_camel ? wire.add_silence_camel : wire.add_silence_snake;
  controls.prefer_sync_tts = wire.prefer_sync_tts;
  controls.prefer_async_tts = wire.prefer_async_tts;
  controls.async_tts = wire.async_tts;
  controls.voice_setting = object_value(wire.voice_setting);
  controls.audio_setting = object_value(wire.audio_setting);
  controls.project_id = first_text({&wire.project_id});
  controls.bound_manuscript_path = first_text({&wire.bound_manuscript_path});
  controls.session_id = first_text({&wire.session_id});
  controls.owner_session_id = first_text({&wire.owner_session_id});
  controls.title = first_text({&wire.title});
  return controls;
}

SpeechSegment segment_of(const SegmentWire& wire) {
  SpeechSegment segment;
  segment.controls = controls_of(wire);
  segment.controls.model = first_text({&wire.model});
  // Spellings in seconds come first, then the plain pause, then the silence. With "pauseBefore"
  // set to "x" and "silence_before_seconds" to "0.5", the first holds no number and the pause
  // becomes 0.5.
  segment.pause_before_seconds =
      first_number({&wire.pause_before_seconds_camel, &wire.pause_before_seconds_snake, &wire.pause_before_camel,
                    &wire.pause_before_snake, &wire.silence_before_seconds_camel, &wire.silence_before_seconds_snake});
  segment.pause_after_seconds =
      first_number({&wire.pause_after_seconds_camel, &wire.pause_after_seconds_snake, &wire.pause_after_camel,
                    &wire.pause_after_snake, &wire.silence_after_seconds_camel, &wire.silence_after_seconds_snake});
  return segment;
}

}  // namespace

Result<VoiceCloneRequest> read_voice_clone_request(const Json& payload) {
  auto wire = read_voice_payload_request<CloneWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  VoiceCloneRequest request;
  request.sample_path =
      first_text({&wire->sample_path, &wire->sample_file_path, &wire->file_path, &wire->path, &wire->voice_path});
  // Narrower than sample_path above. A payload that names its sample by "filePath" sets
  // sample_path but leaves this one empty; one that uses "samplePath" sets both to the same text.
  request.queued_sample_path = first_text({&wire->sample_path, &wire->sample_file_path});
  request.owner_id = first_text({&wire->owner_asset_id, &wire->asset_id, &wire->subject_id});
  request.sample_file_key = first_text({&wire->sample_file_key_camel, &wire->sample_file_key_snake});
  request.name = first_text({&wire->name});
  request.language = first_text({&wire->language});
  // The target spellings outrank the ttsModel ones, which come from the gateway base. "model" is
  // not considered here, though it is kept in queued_models below.
  request.target_tts_model = first_text({&wire->target_tts_model_camel, &wire->target_tts_model_snake,
                                         &wire->tts_model_camel, &wire->tts_model_snake});
  // An explicit false in "writeBack" wins over true in "write_back". With neither given the value
  // stays unset, whereas the two flags below turn a missing key into false.
  request.write_back = wire->write_back_camel ? wire->write_back_camel : wire->write_back_snake;
  request.job_id = first_text({&wire->job_id});
  request.runtime_bypass = wire->runtime_bypass.value_or(false);
  request.wait_for_completion = wire->wait_for_completion.value_or(false);
  // A negative timeout is treated as not given, and zero is kept. Without the test, -1 would
  // become 18446744073709551615 in the cast.
  if (wire->timeout_ms && *wire->timeout_ms >= 0) request.timeout_ms = static_cast<std::uint64_t>(*wire->timeout_ms);
  // Keeps the models under the keys they arrived with, neither folded nor trimmed. A "ttsModel" of
  // " m1 " gives "m1" in target_tts_model above but stays " m1 " here, and a blank text is kept
  // too.
  const std::pair<std::string_view, const std::optional<std::string>*> models[] = {
      {"model", &wire->model},
      {"targetTtsModel", &wire->target_tts_model_camel},
      {"target_tts_model", &wire->target_tts_model_snake},
      {"ttsModel", &wire->tts_model_camel},
      {"tts_model", &wire->tts_model_snake},
  };
  for (const auto& [key, value] : models) {
    if (*value) request.queued_models[std::string(key)] = **value;
  }
  // The cast copies just the gateway part of the wire struct, with its spellings still separate
  // and untrimmed.
  request.gateway = static_cast<const VoiceGatewayFields&>(*wire);
  return request;
}

Result<SpeechRequest> read_speech_request(const Json& payload) {
  auto wire = read_voice_payload_request<SpeechWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  SpeechRequest request;
  request.controls = controls_of(*wire);
  request.gateway = static_cast<const VoiceGatewayFields&>(*wire);
  // Has to follow the assignment from controls_of, which would wipe it. The field belongs to the
  // gateway base, so the same text is also kept in request.gateway.
  request.controls.model = first_text({&wire->model});
  // The most specific spelling wins: with "voiceTargetTtsModel" set to "a" and "ttsModel" to "b"
  // the result is "a". "model" is not a fallback here; it goes to the controls alone.
  request.voice_target_tts_model =
      first_text({&wire->voice_target_camel, &wire->voice_target_snake, &wire->target_tts_model_camel,
                  &wire->target_tts_model_snake, &wire->tts_model_camel, &wire->tts_model_snake});
  request.sample_rate = wire->sample_rate;
  request.bitrate = wire->bitrate;
  request.channel = wire->channel;
  request.extra = object_value(wire->extra);
  if (wire->segments) {
    // Creates the list before filling it, so that "segments": [] arrives as an empty list and not
    // as a request without segments. The order of the payload is kept.
    request.segments.emplace();
    for (const SegmentEntry& entry : *wire->segments) request.segments->push_back(segment_of(entry.wire));
  }
  request.allow_script_mismatch = wire->allow_script_mismatch.value_or(false);
  request.runtime_bypass = wire->runtime_bypass.value_or(false);
  request.wait_for_completion = wire->wait_for_completion.value_or(false);
  // As in the clone reader, a negative timeout leaves the field unset and zero is passed on.
  if (wire->timeout_ms && *wire->timeout_ms >= 0) request.timeout_ms = static_cast<std::uint64_t>(*wire->timeout_ms);
  request.job_id = first_text({&wire->job_id});
  request.source = first_text({&wire->source});
  // Records what came under this exact key, apart from the folded controls. A payload with "voice"
  // set to "v1" has "v1" as controls.voice_id but nothing here; input_key differs from
  // controls.input in the same way when the words came under "text".
  request.voice_id_key = first_text({&wire->voice_id_camel});
  request.input_key = first_text({&wire->input});
  return request;
}

Result<VoiceLookupRequest> read_voice_lookup_request(const Json& payload) {
  auto wire = read_voice_request<LookupWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  // No voice in the payload is not an error here: the request is returned with an empty voice_id.
  // The "id" key names the voice in a lookup, while a bind request uses it for the subject.
  auto voice_id = first_text({&wire->voice_id_camel, &wire->voice_id_snake, &wire->id, &wire->voice_id_kebab});
  return VoiceLookupRequest{std::move(voice_id), static_cast<const VoiceGatewayFields&>(*wire)};
}

Result<VoiceListRequest> read_voice_list_request(const Json& payload) {
  auto gateway = read_voice_request<VoiceGatewayFields>(payload);
  if (!gateway) return fail(std::move(gateway.error()));
  // first_text returns a copy, so the model stays valid when the gateway is moved into the result
  // on the next line. The gateway keeps the same keys in their untrimmed form.
  auto model = first_text({&gateway->model, &gateway->tts_model_camel, &gateway->tts_model_snake});
  return VoiceListRequest{std::move(model), std::move(*gateway)};
}

Result<VoiceBindRequest> read_voice_bind_request(const Json& payload) {
  auto wire = read_voice_request<BindWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  VoiceBindRequest request;
  // "id" means the subject here and is tried after the more explicit camelCase names, so a payload
  // with "assetId" set to "s1" and "id" set to "x" binds "s1". The voice has to come under one of
  // its own keys below.
  request.subject_id = first_text({&wire->owner_asset_id, &wire->asset_id, &wire->subject_id, &wire->id,
                                   &wire->owner_asset_id_kebab, &wire->asset_id_kebab});
  request.voice_id = first_text({&wire->voice_id_camel, &wire->voice_id_snake, &wire->voice, &wire->voice_id_kebab});
  request.status = first_text({&wire->status});
  // These spellings are not folded. If both "ttsModel" and "tts_model" are sent, both end up in
  // record_fields, each with its own value.
  const std::pair<std::string_view, const StoredValue*> stored[] = {
      {"name", &wire->name},
      {"language", &wire->language},
      {"cloneModel", &wire->clone_model},
      {"targetTtsModel", &wire->target_tts_model_camel},
      {"target_tts_model", &wire->target_tts_model_snake},
      {"ttsModel", &wire->tts_model_camel},
      {"tts_model", &wire->tts_model_snake},
      {"provider", &wire->provider},
      {"sampleFileKey", &wire->sample_file_key},
      {"sampleFilePath", &wire->sample_file_path},
  };
  for (const auto& [key, value] : stored) {
    // Tests whether the key was given and not what it holds. "name": null is therefore written as
    // null, while a payload without "provider" leaves no such entry in record_fields.
    if (value->given) request.record_fields[std::string(key)] = value->value;
  }
  return request;
}

}  // namespace vantor::voice_service
