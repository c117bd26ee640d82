// The voice actions' input schemas and their shared result envelope. The speech schema's
// descriptions steer the model between the two speech-model families (which controls
// each honours, where SSML may be used); their wording is what the model reads.
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "tools/action_schemas/media_assets.h"
#include "tools/catalog/schema_blocks.h"

namespace vantor::tools::action_schemas {
namespace {

using catalog::bool_schema;
using catalog::integer_schema;
using catalog::object_schema;
using catalog::string_schema;

Json voice_bare(const char* type) { return Json{{"type", type}}; }

// The ten speech emotions; the misspelt "whipser" stays beside "whisper", both accepted.
Json emotion_schema() {
  return Json{{"type", "string"},
              {"enum", Json::array({"happy", "sad", "angry", "fearful", "disgusted", "surprised", "calm",
                                    "fluent", "whipser", "whisper"})}};
}

Json speed_schema() { return Json{{"type", "number"}, {"minimum", 0.5}, {"maximum", 2.0}}; }

Json pitch_schema() { return Json{{"type", "integer"}, {"minimum", -12}, {"maximum", 12}}; }

Json pause_schema(const char* description) {
  return Json{{"type", "number"}, {"minimum", 0}, {"maximum", 10}, {"description", description}};
}

Json with_description(Json schema, const char* description) {
  schema["description"] = description;
  return schema;
}

constexpr const char* kVoiceSettingDescription =
    "MiniMax-compatible voice controls. Top-level speed/pitch/emotion are preferred for new calls; emotion is "
    "only forwarded to MiniMax-family TTS models.";

Json voice_controls_schema() {
  return Json{
      {"type", "object"},
      {"description", kVoiceSettingDescription},
      {"properties",
       Json{{"voice_id", voice_bare("string")},
            {"speed", speed_schema()},
            {"pitch", with_description(pitch_schema(),
                                       R"txt(MiniMax-only segment pitch control. Do not use this for CosyVoice; set CosyVoice pitch inside SSML <speak pitch="1"> where neutral is 1, not 0.)txt")},
            {"emotion", emotion_schema()},
            {"add_silence", voice_bare("number")}}},
      {"additionalProperties", true}};
}

Json audio_settings_schema() {
  return Json{{"type", "object"},
              {"description", "Optional audio output controls, such as sample_rate, bitrate, and channel."},
              {"properties",
               Json{{"sample_rate", voice_bare("integer")},
                    {"bitrate", voice_bare("integer")},
                    {"channel", voice_bare("integer")},
                    {"format", voice_bare("string")}}},
              {"additionalProperties", true}};
}

Json speech_segment_schema(Json voice_setting) {
  return Json{
      {"type", "object"},
      {"description",
       "One ordered TTS segment. Segment controls override the parent voice.speech controls, including voiceId "
       "and prompt. Use segments for MiniMax-family models with emotion controls, and for CosyVoice only inside a "
       "video-director managed digital-human / VideoRetalk TTS substep. In that CosyVoice subflow, each segment "
       "should contain one complete SSML input plus a segment-specific prompt."},
      {"properties",
       Json{{"input",
             with_description(
                 voice_bare("string"),
                 R"txt(Exact spoken text or SSML for this segment. For CosyVoice inside a digital-human / VideoRetalk subflow, this should be one complete <speak rate="..." pitch="..." volume="...">...</speak> SSML segment. CosyVoice pitch is a positive 0.5-2 multiplier where neutral is pitch="1", not pitch="0". CosyVoice volume is 0-100, not 0-1. For MiniMax, plain text with MiniMax pause markers and tone tags is allowed.)txt")},
            {"text", with_description(voice_bare("string"), "Alias for input.")},
            {"voiceId", voice_bare("string")},
            {"voice_id", voice_bare("string")},
            {"voice", voice_bare("string")},
            {"prompt", with_description(voice_bare("string"),
                                        "CosyVoice segment-specific voice style prompt. MiniMax ignores prompt.")},
            {"speed", speed_schema()},
            {"pitch", pitch_schema()},
            {"emotion", emotion_schema()},
            {"add_silence", voice_bare("number")},
            {"pauseBeforeSeconds",
             pause_schema("Structured silent gap inserted by the media runtime before this generated segment "
                          "during final audio_sequence merge. Use for inter-speaker or inter-scene silence, not "
                          "spoken text.")},
            {"pauseAfterSeconds",
             pause_schema("Structured silent gap inserted by the media runtime after this generated segment "
                          "during final audio_sequence merge. Use for inter-speaker or inter-scene silence, not "
                          "spoken text.")},
            {"voice_setting", std::move(voice_setting)}}},
      {"required", Json::array({"input"})},
      {"additionalProperties", true}};
}

}  // namespace

Json voice_clone_input_schema() {
  return object_schema(
      {
          {"samplePath", string_schema("Managed local audio sample path. Relative paths are resolved inside the "
                                       "workspace or the owner asset folder.")},
          {"sampleFileKey", string_schema("Managed OSS sample file key. Use only for samples already uploaded to "
                                          "the platform.")},
          {"ownerAssetId", string_schema("Optional asset library subject id that owns this sample.")},
          {"name", string_schema("Optional user-facing voice name.")},
          {"language", string_schema("Optional sample language, such as zh, en, or nl.")},
          {"model", string_schema("Optional clone model key; use cosyvoice-v3.5-plus-voice-clone for CosyVoice "
                                  "V3.5 cloning.")},
          {"targetTtsModel", string_schema("Optional target TTS model for this cloned voice, such as "
                                           "cosyvoice-v3.5-plus. The host stores the resulting voiceId under "
                                           "this model.")},
          {"writeBack", bool_schema("Whether to write the resulting voiceId back to ownerAssetId. Defaults to "
                                    "true.")},
          {"waitForCompletion", bool_schema("When true, wait for the queued voice clone job to complete before "
                                            "returning.")},
      },
      {},
      "Queue a managed local or OSS audio sample for cloning into a reusable platform voice_id. Do not pass "
      "external URLs.");
}

Json voice_bind_asset_input_schema() {
  return object_schema(
      {
          {"ownerAssetId", string_schema("Asset library subject id that should receive this voice binding.")},
          {"voiceId", string_schema("Platform voice id to bind to the asset.")},
          {"name", string_schema("Optional user-facing voice name.")},
          {"language", string_schema("Optional voice language.")},
          {"sampleFilePath", string_schema("Optional local sample path relative to the asset folder.")},
          {"sampleFileKey", string_schema("Optional managed OSS sample key.")},
          {"status", string_schema("Optional binding status. Defaults to ready.")},
      },
      {"ownerAssetId", "voiceId"}, "Bind an existing platform voice_id to a person or role asset.");
}

Json voice_get_input_schema() {
  return object_schema({{"voiceId", string_schema("Platform voice id.")}}, {"voiceId"});
}

Json voice_output_schema() {
  return catalog::ok_output_schema(Json{
      {"type", "object"},
      {"properties",
       Json{{"voice", voice_bare("object")},
            {"voices", Json{{"type", "array"}, {"items", voice_bare("object")}}},
            {"voiceId", voice_bare("string")},
            {"jobId", voice_bare("string")},
            {"status", voice_bare("string")},
            {"asset", voice_bare("object")},
            {"relativePath", voice_bare("string")}}},
      {"additionalProperties", true}});
}

Json voice_speech_input_schema() {
  Json voice_setting = voice_controls_schema();
  Json segment = speech_segment_schema(voice_setting);  // a copy: the two places share nothing
  Json segments{
      {"type", "array"},
      {"description",
       "Ordered TTS segments for multi-sentence narration, dialogue, short-video口播, ads, product explanation, or "
       "any speech that needs emphasis changes. For CosyVoice, use `cosyvoice-ssml` only inside a video-director "
       "managed digital-human / VideoRetalk / asset-library talking-head TTS substep; each segment should include "
       "one complete SSML input and a segment-specific prompt. For MiniMax, use segments with emotion, speed, "
       "pitch, and pause strategy."},
      {"items", std::move(segment)},
      {"minItems", 1},
      {"maxItems", 50}};
  return object_schema(
      {
          {"input",
           string_schema(
               "Final narration script text to synthesize. If the user is asking for any video or 口播视频, the "
               "workflow must start from `video-director`; do not use voice.speech as the video entrypoint. For "
               "CosyVoice-family models, activate `cosyvoice-ssml` only inside a `video-director` managed "
               "digital-human / VideoRetalk / asset-library talking-head TTS substep after the script, role "
               "voiceId, and character video reference are resolved. In that narrow flow, use ordered `segments` "
               "with one complete `<speak rate pitch volume>` SSML input and a segment-specific `prompt` per "
               "segment. Outside that flow, keep CosyVoice payloads conservative and do not activate "
               "`cosyvoice-ssml`. For MiniMax-family models, use plain text or `segments`; MiniMax pause markers "
               "like <#0.6#> and tone tags like (laughs) or (sighs) are allowed only for MiniMax.")},
          {"segments", std::move(segments)},
          {"voiceId", string_schema("Exact platform voice id to use for synthesis. Required unless `voice` is "
                                    "provided.")},
          {"voice", string_schema("OpenAI-compatible alias for voiceId.")},
          {"voiceRef", string_schema("Alias for voiceId, commonly from asset references.")},
          {"model", string_schema("Optional TTS model key. Voice ids are model-bound; cosyvoice-v3.5-plus only "
                                  "accepts cloned/designed CosyVoice voices, not MiniMax system voices.")},
          {"prompt", string_schema("Optional TTS delivery prompt, such as voice style, tone, pace, or emotion "
                                   "guidance. Forwarded to CosyVoice-family TTS models; MiniMax-family models "
                                   "ignore it.")},
          {"speed", with_description(speed_schema(), "Speech speed. Use 1.0 as neutral; supported range is 0.5 "
                                                     "to 2.0.")},
          {"pitch", integer_schema("Pitch shift from -12 to 12. Use 0 unless the user asks for a higher or lower "
                                   "tone.",
                                   -12, 12)},
          {"emotion", with_description(emotion_schema(),
                                       "MiniMax speech emotion. Forwarded only to MiniMax-family TTS models; "
                                       "CosyVoice-family models ignore emotion; CosyVoice SSML plus prompt is "
                                       "reserved for digital-human / VideoRetalk subflows.")},
          {"add_silence", with_description(voice_bare("number"), "MiniMax native sentence silence passthrough.")},
          {"voice_setting", std::move(voice_setting)},
          {"audio_setting", audio_settings_schema()},
          {"languageBoost", string_schema("Optional language boost value, such as Chinese.")},
          {"language_hints",
           Json{{"type", "array"},
                {"items", voice_bare("string")},
                {"description", R"txt(Optional language hints for providers that support language-aware speech synthesis, such as ["zh"].)txt"}}},
          {"responseFormat", string_schema("Audio format, usually mp3.")},
          {"prefer_sync_tts", bool_schema("Prefer synchronous TTS when the backend supports both sync and async "
                                          "modes.")},
          {"prefer_async_tts", bool_schema("Prefer asynchronous TTS for long narration when the backend supports "
                                           "it.")},
          {"async_tts", bool_schema("Force async TTS mode when supported by the backend.")},
          {"title", string_schema("Optional media library title for the generated audio asset.")},
          {"projectId", string_schema("Optional project id to attach to the generated media asset.")},
          {"boundManuscriptPath", string_schema("Optional manuscript path to bind the generated audio asset.")},
          {"waitForCompletion", bool_schema("When true, wait for the queued audio job to complete before "
                                            "returning.")},
      },
      {"voiceId"},
      "Generate narration audio from `input` or ordered `segments` using a platform voice id. Always include the "
      "selected TTS `model` when known. This is not the entrypoint for video requests; AI chat video work must "
      "start from `video-director`. CosyVoice may activate `cosyvoice-ssml` only inside a video-director managed "
      "digital-human / VideoRetalk / asset-library talking-head TTS substep; unsupported CosyVoice SSML such as "
      "<prosody> is rejected locally, and CosyVoice pitch neutral is 1, not 0. MiniMax should invoke "
      "`tts-director` and then create `segments` with `emotion` controls. Do not call voice.speech repeatedly and "
      "merge manually.");
}

}  // namespace vantor::tools::action_schemas
