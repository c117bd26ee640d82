#pragma once

// The requests of the voice channels that look voices up, list, delete and bind them,
// each read once from its channel payload at the top of its handler. A key the channel
// does not take, or a value of the wrong kind, is refused with the field named; null
// counts as absent. The workflow tool passes its command-line options on as they are,
// so their spellings ("voice-id", "owner-asset-id", "asset-id") are taken too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"

namespace vantor::voice_service {

// What a request may say about the gateway it talks to and the models it uses, each
// spelling kept apart: the resolution gives them different strengths (see
// resolve_voice_config).
struct VoiceGatewayFields {
  std::optional<std::string> base_url_upper;  // "baseURL"
  std::optional<std::string> base_url_camel;  // "baseUrl"
  std::optional<std::string> base_url_snake;  // "base_url"
  std::optional<std::string> endpoint;
  std::optional<std::string> api_key_camel;  // "apiKey"
  std::optional<std::string> api_key_snake;  // "api_key"
  std::optional<std::string> clone_model_camel;
  std::optional<std::string> clone_model_snake;
  std::optional<std::string> tts_model_camel;
  std::optional<std::string> tts_model_snake;
  std::optional<std::string> voice_tts_model_camel;
  std::optional<std::string> voice_tts_model_snake;
  // The route overrides the model resolution takes beside the endpoint and the key.
  std::optional<std::string> preset_id_camel;
  std::optional<std::string> preset_id_snake;
  std::optional<std::string> source_id_camel;
  std::optional<std::string> source_id_snake;
  std::optional<std::string> model_name_camel;
  std::optional<std::string> model_name_snake;
  std::optional<std::string> model;
  std::optional<std::string> protocol;
  std::optional<std::string> reasoning_effort_camel;
  std::optional<std::string> reasoning_effort_snake;
  std::optional<std::string> provider_template_camel;
  std::optional<std::string> provider_template_snake;
  std::optional<std::string> provider;
};

// "voice:get" and "voice:delete": the voice is the first of "voiceId", "voice_id",
// "id", "voice-id".
struct VoiceLookupRequest {
  std::optional<std::string> voice_id;  // trimmed, never blank
  VoiceGatewayFields gateway;
};
Result<VoiceLookupRequest> read_voice_lookup_request(const Json& payload);

// "voice:list": the requested model is the first of "model", "ttsModel", "tts_model".
struct VoiceListRequest {
  std::optional<std::string> model;  // trimmed, never blank
  VoiceGatewayFields gateway;
};
Result<VoiceListRequest> read_voice_list_request(const Json& payload);

// "voice:bind-asset" and "assets:bind-voice": the subject is the first of
// "ownerAssetId", "assetId", "subjectId", "id", "owner-asset-id", "asset-id"; the voice
// the first of "voiceId", "voice_id", "voice", "voice-id"; "status" a text; the voice
// record's own keys ("name", "language", "cloneModel", "targetTtsModel",
// "target_tts_model", "ttsModel", "tts_model", "provider", "sampleFileKey",
// "sampleFilePath") are stored as they come.
struct VoiceBindRequest {
  std::optional<std::string> subject_id;
  std::optional<std::string> voice_id;
  std::optional<std::string> status;
  Json record_fields = Json::object();
};
Result<VoiceBindRequest> read_voice_bind_request(const Json& payload);

// "voice:clone" and "generation:submit-voice-clone", and the request a queued clone job
// stores and its worker reads back. Texts are trimmed and a blank one counts as none;
// each value below is the first of its spellings that gives one. The keys the job queue
// reads for itself ("source", "priority", "projectId", "manuscriptPath",
// "videoProjectPath", "sessionId", "ownerSessionId", "toolCallId") and the subject
// clone's "sampleSource" are taken as texts; the workflow tool's own option spellings
// ("sample-path", "file-path", "owner-asset-id", "asset-id", "sample-file-key"), which
// it always copies under the channel's keys, are taken and passed over.
struct VoiceCloneRequest {
  // "samplePath", "sampleFilePath", "filePath", "path", "voicePath".
  std::optional<std::string> sample_path;
  // "samplePath", else "sampleFilePath": the sample the queued mark records.
  std::optional<std::string> queued_sample_path;
  std::optional<std::string> owner_id;         // "ownerAssetId", "assetId", "subjectId"
  std::optional<std::string> sample_file_key;  // "sampleFileKey", "sample_file_key"
  std::optional<std::string> name;
  std::optional<std::string> language;
  // "targetTtsModel", "target_tts_model", "ttsModel", "tts_model".
  std::optional<std::string> target_tts_model;
  std::optional<bool> write_back;  // "writeBack", else "write_back"
  std::optional<std::string> job_id;
  bool runtime_bypass = false;
  bool wait_for_completion = false;
  std::optional<std::uint64_t> timeout_ms;  // a negative one counts as none
  // The clone's "model" is its clone model; "provider" the voice's provider.
  VoiceGatewayFields gateway;
  // "model", "targetTtsModel", "target_tts_model", "ttsModel", "tts_model" as given,
  // for the subject's queued voice record.
  Json queued_models = Json::object();
};
Result<VoiceCloneRequest> read_voice_clone_request(const Json& payload);

// What a speech request, or one segment of a speech sequence, says about the speech.
// Texts are trimmed and a blank one counts as none, unless said otherwise; each value is
// the first of its spellings that gives one.
struct SpeechControls {
  std::optional<std::string> input;     // "input", "text"
  std::optional<std::string> voice_id;  // "voiceId", "voice_id", "voice"
  // "voiceRef": carried on from the parent to its segments, never read as the voice.
  std::optional<std::string> voice_ref;
  std::optional<std::string> model;
  std::optional<std::string> response_format;  // "responseFormat", "response_format", "format"
  std::optional<std::string> format;           // "format" untrimmed, as the body carries it
  std::optional<std::string> style_prompt;     // "prompt", "stylePrompt", "style_prompt"
  std::optional<std::vector<std::string>> language_hints;  // "language_hints", "languageHints"
  std::optional<std::string> language_boost;               // "languageBoost", "language_boost"
  std::optional<double> speed;                             // "speed", "speed_rate"
  std::optional<std::int64_t> pitch;
  std::optional<std::string> emotion;
  std::optional<double> add_silence;  // "addSilence", "add_silence"
  std::optional<bool> prefer_sync_tts;
  std::optional<bool> prefer_async_tts;
  std::optional<bool> async_tts;
  // The provider's own controls, objects carried on as they are.
  std::optional<Json> voice_setting;
  std::optional<Json> audio_setting;
  std::optional<std::string> project_id;
  std::optional<std::string> bound_manuscript_path;
  std::optional<std::string> session_id;
  std::optional<std::string> owner_session_id;
  std::optional<std::string> title;
};

// One segment of a speech sequence: the controls it sets over its parent's and the
// silences the sequence puts around it ("pauseBeforeSeconds", "pause_before_seconds",
// "pauseBefore", "pause_before", "silenceBeforeSeconds", "silence_before_seconds" and
// the same for after; the first that holds a number or a text holding one). Keys a
// segment does not know are passed over, as the model's tool allows them, and a known
// key holding a value of another kind is not given, as at the request's top level.
struct SpeechSegment {
  SpeechControls controls;
  std::optional<double> pause_before_seconds;
  std::optional<double> pause_after_seconds;
};

// "voice:speech" and "generation:submit-audio", and the request a speech job stores and
// its workers read back: the controls, the gateway fields ("model" among them), the
// voice's target model ("voiceTargetTtsModel", "voice_target_tts_model",
// "targetTtsModel", "target_tts_model", then the gateway's "ttsModel", "tts_model"),
// the audio keys the body carries as given ("sample_rate", "bitrate", "channel") and
// "extra", the sequence's segments and what the job and the wait are about. The keys
// the job queue reads for itself are taken as texts, and the workflow tool's "voice-id"
// (always copied under "voiceId") is taken and passed over.
struct SpeechRequest {
  SpeechControls controls;
  VoiceGatewayFields gateway;
  std::optional<std::string> voice_target_tts_model;
  std::optional<Json> sample_rate;
  std::optional<Json> bitrate;
  std::optional<Json> channel;
  std::optional<Json> extra;  // an object
  std::optional<std::vector<SpeechSegment>> segments;
  bool allow_script_mismatch = false;
  bool runtime_bypass = false;
  bool wait_for_completion = false;
  std::optional<std::uint64_t> timeout_ms;  // a negative one counts as none
  std::optional<std::string> job_id;
  std::optional<std::string> source;
  // "voiceId" and "input" under those keys alone: the active media task's guard reads
  // no other spelling.
  std::optional<std::string> voice_id_key;
  std::optional<std::string> input_key;
};
Result<SpeechRequest> read_speech_request(const Json& payload);

}  // namespace vantor::voice_service
