// The voice schemas: the speech schema against a golden written from its property
// tables, the others through their shapes, and all through the independent validator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "schema_oracle.h"
#include "tools/action_schemas/agent_operations.h"
#include "tools/action_schemas/media_assets.h"

namespace vantor::tools::action_schemas {
namespace {

using oracle::schema_oracle_check;
using oracle::SchemaOracleCase;

// The expected speech schema as JSON text. The golden test parses it and compares values, so
// member order and layout here are free, while spelling, array order and bounds must match. The
// string "VOICE_SETTING" stands in two places, among the top-level properties and among a
// segment's properties, and the test puts the parsed voice-setting object in both before it
// compares. This is a raw string, so the backslashes around "zh" reach the JSON parser, which
// turns them into plain quotes. The top level is closed to unlisted members, while audio_setting
// and the segment items are open.
constexpr const char* kVoiceSpeechGolden = R"json({
  "type": "object",
  "additionalProperties": false,
  "required": ["voiceId"],
  "description": "Generate narration audio from `input` or ordered `segments` using a platform voice id. Always include the selected TTS `model` when known. This is not the entrypoint for video requests; AI chat video work must start from `video-director`. CosyVoice may activate `cosyvoice-ssml` only inside a video-director managed digital-human / VideoRetalk / asset-library talking-head TTS substep; unsupported CosyVoice SSML such as <prosody> is rejected locally, and CosyVoice pitch neutral is 1, not 0. MiniMax should invoke `tts-director` and then create `segments` with `emotion` controls. Do not call voice.speech repeatedly and merge manually.",
  "properties": {
    "add_silence": {"type": "number", "description": "MiniMax native sentence silence passthrough."},
    "async_tts": {"type": "boolean", "description": "Force async TTS mode when supported by the backend."},
    "audio_setting": {"type": "object", "additionalProperties": true,
      "description": "Optional audio output controls, such as sample_rate, bitrate, and channel.",
      "properties": {"bitrate": {"type": "integer"}, "channel": {"type": "integer"},
                     "format": {"type": "string"}, "sample_rate": {"type": "integer"}}},
    "boundManuscriptPath": {"type": "string", "description": "Optional manuscript path to bind the generated audio asset."},
    "emotion": {"type": "string",
      "enum": ["happy", "sad", "angry", "fearful", "disgusted", "surprised", "calm", "fluent", "whipser", "whisper"],
      "description": "MiniMax speech emotion. Forwarded only to MiniMax-family TTS models; CosyVoice-family models ignore emotion; CosyVoice SSML plus prompt is reserved for digital-human / VideoRetalk subflows."},
    "input": {"type": "string", "description": "Final narration script text to synthesize. If the user is asking for any video or 口播视频, the workflow must start from `video-director`; do not use voice.speech as the video entrypoint. For CosyVoice-family models, activate `cosyvoice-ssml` only inside a `video-director` managed digital-human / VideoRetalk / asset-library talking-head TTS substep after the script, role voiceId, and character video reference are resolved. In that narrow flow, use ordered `segments` with one complete `<speak rate pitch volume>` SSML input and a segment-specific `prompt` per segment. Outside that flow, keep CosyVoice payloads conservative and do not activate `cosyvoice-ssml`. For MiniMax-family models, use plain text or `segments`; MiniMax pause markers like <#0.6#> and tone tags like (laughs) or (sighs) are allowed only for MiniMax."},
    "languageBoost": {"type": "string", "description": "Optional language boost value, such as Chinese."},
    "language_hints": {"type": "array", "items": {"type": "string"},
      "description": "Optional language hints for providers that support language-aware speech synthesis, such as [\"zh\"]."},
    "model": {"type": "string", "description": "Optional TTS model key. Voice ids are model-bound; cosyvoice-v3.5-plus only accepts cloned/designed CosyVoice voices, not MiniMax system voices."},
    "pitch": {"type": "integer", "minimum": -12, "maximum": 12, "description": "Pitch shift from -12 to 12. Use 0 unless the user asks for a higher or lower tone."},
    "prefer_async_tts": {"type": "boolean", "description": "Prefer asynchronous TTS for long narration when the backend supports it."},
    "prefer_sync_tts": {"type": "boolean", "description": "Prefer synchronous TTS when the backend supports both sync and async modes."},
    "projectId": {"type": "string", "description": "Optional project id to attach to the generated media asset."},
    "prompt": {"type": "string", "description": "Optional TTS delivery prompt, such as voice style, tone, pace, or emotion guidance. Forwarded to CosyVoice-family TTS models; MiniMax-family models ignore it."},
    "responseFormat": {"type": "string", "description": "Audio format, usually mp3."},
    "segments": {"type": "array", "minItems": 1, "maxItems": 50,
      "description": "Ordered TTS segments for multi-sentence narration, dialogue, short-video口播, ads, product explanation, or any speech that needs emphasis changes. For CosyVoice, use `cosyvoice-ssml` only inside a video-director managed digital-human / VideoRetalk / asset-library talking-head TTS substep; each segment should include one complete SSML input and a segment-specific prompt. For MiniMax, use segments with emotion, speed, pitch, and pause strategy.",
      "items": {"type": "object", "additionalProperties": true, "required": ["input"],
        "description": "One ordered TTS segment. Segment controls override the parent voice.speech controls, including voiceId and prompt. Use segments for MiniMax-family models with emotion controls, and for CosyVoice only inside a video-director managed digital-human / VideoRetalk TTS substep. In that CosyVoice subflow, each segment should contain one complete SSML input plus a segment-specific prompt.",
        "properties": {
          "add_silence": {"type": "number"},
          "emotion": {"type": "string",
            "enum": ["happy", "sad", "angry", "fearful", "disgusted", "surprised", "calm", "fluent", "whipser", "whisper"]},
          "input": {"type": "string", "description": "Exact spoken text or SSML for this segment. For CosyVoice inside a digital-human / VideoRetalk subflow, this should be one complete <speak rate=\"...\" pitch=\"...\" volume=\"...\">...</speak> SSML segment. CosyVoice pitch is a positive 0.5-2 multiplier where neutral is pitch=\"1\", not pitch=\"0\". CosyVoice volume is 0-100, not 0-1. For MiniMax, plain text with MiniMax pause markers and tone tags is allowed."},
          "pauseAfterSeconds": {"type": "number", "minimum": 0, "maximum": 10, "description": "Structured silent gap inserted by the media runtime after this generated segment during final audio_sequence merge. Use for inter-speaker or inter-scene silence, not spoken text."},
          "pauseBeforeSeconds": {"type": "number", "minimum": 0, "maximum": 10, "description": "Structured silent gap inserted by the media runtime before this generated segment during final audio_sequence merge. Use for inter-speaker or inter-scene silence, not spoken text."},
          "pitch": {"type": "integer", "minimum": -12, "maximum": 12},
          "prompt": {"type": "string", "description": "CosyVoice segment-specific voice style prompt. MiniMax ignores prompt."},
          "speed": {"type": "number", "minimum": 0.5, "maximum": 2.0},
          "text": {"type": "string", "description": "Alias for input."},
          "voice": {"type": "string"},
          "voiceId": {"type": "string"},
          "voice_id": {"type": "string"},
          "voice_setting": "VOICE_SETTING"
        }}},
    "speed": {"type": "number", "minimum": 0.5, "maximum": 2.0, "description": "Speech speed. Use 1.0 as neutral; supported range is 0.5 to 2.0."},
    "title": {"type": "string", "description": "Optional media library title for the generated audio asset."},
    "voice": {"type": "string", "description": "OpenAI-compatible alias for voiceId."},
    "voiceId": {"type": "string", "description": "Exact platform voice id to use for synthesis. Required unless `voice` is provided."},
    "voiceRef": {"type": "string", "description": "Alias for voiceId, commonly from asset references."},
    "voice_setting": "VOICE_SETTING",
    "waitForCompletion": {"type": "boolean", "description": "When true, wait for the queued audio job to complete before returning."}
  }
})json";

// The expected voice_setting object, written once because the top level and the segments must
// offer the same one. It is open, so {"emotion": "calm", "vol": 1} passes although vol is not
// listed. Listed members still keep their types and bounds inside it: {"pitch": 1.5} is refused
// because pitch must be an integer.
constexpr const char* kVoiceSettingGolden = R"json({
  "type": "object", "additionalProperties": true,
  "description": "MiniMax-compatible voice controls. Top-level speed/pitch/emotion are preferred for new calls; emotion is only forwarded to MiniMax-family TTS models.",
  "properties": {
    "add_silence": {"type": "number"},
    "emotion": {"type": "string",
      "enum": ["happy", "sad", "angry", "fearful", "disgusted", "surprised", "calm", "fluent", "whipser", "whisper"]},
    "pitch": {"type": "integer", "minimum": -12, "maximum": 12, "description": "MiniMax-only segment pitch control. Do not use this for CosyVoice; set CosyVoice pitch inside SSML <speak pitch=\"1\"> where neutral is 1, not 0."},
    "speed": {"type": "number", "minimum": 0.5, "maximum": 2.0},
    "voice_id": {"type": "string"}
  }
})json";

Json speech_segment(int index) { return Json{{"input", "line " + std::to_string(index)}}; }

// Makes the lists on both sides of the segment limit: 50 entries must pass the maxItems of 50 and
// 51 must fail it.
Json speech_segments(int count) {
  // Starting from an explicit array keeps the result an array even for a count of 0. A default
  // Json value is null and would stay null if the loop added nothing.
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(speech_segment(i));
  return list;
}

TEST(VoiceSpeechInputSchema, EqualsTheGolden) {
  // Not const, because the two placeholders are replaced below. Malformed golden text makes parse
  // throw, which fails the test before any comparison.
  Json golden = Json::parse(kVoiceSpeechGolden);
  // On a non-const value operator[] adds a missing key instead of failing, so these two paths must
  // match the golden's spelling. A misspelt path would leave the placeholder string in place, and
  // the comparison below would then report a difference.
  golden["properties"]["voice_setting"] = Json::parse(kVoiceSettingGolden);
  golden["properties"]["segments"]["items"]["properties"]["voice_setting"] = Json::parse(kVoiceSettingGolden);
  const Json schema = voice_speech_input_schema();
  // nlohmann compares 2 and 2.0 as equal, so this check alone does not tell an integer bound from
  // a floating-point one; the type checks below do. On failure the built schema is printed,
  // indented by two spaces, to be held against the golden.
  EXPECT_EQ(schema, golden) << schema.dump(2);
  // Counts top-level members, with voice_setting as one and without those nested in segments. A
  // new speech argument needs this number raised as well as a golden entry.
  EXPECT_EQ(schema["properties"].size(), 23u);
  // Speed bounds are floating-point numbers, pitch and pause bounds integers.
  EXPECT_TRUE(schema["properties"]["speed"]["maximum"].is_number_float());
  EXPECT_TRUE(schema["properties"]["pitch"]["maximum"].is_number_integer());
  // A reference into schema, so nothing is copied, and it holds as long as schema lives. The pause
  // bounds exist only at this segment level, not at the top.
  const Json& segment = schema["properties"]["segments"]["items"]["properties"];
  EXPECT_TRUE(segment["pauseAfterSeconds"]["maximum"].is_number_integer());
  // Looks at the serialised text, where a floating-point 2 is written as 2.0 and an integer would
  // be written as 2. The description is part of the searched text because the speed members of a
  // segment and of voice_setting have the same bounds but no description, so a match can come only
  // from the top-level speed.
  EXPECT_NE(dump_compact(schema).find(R"("speed":{"description":"Speech speed. Use 1.0 as neutral; supported range is 0.5 to 2.0.","maximum":2.0,"minimum":0.5)"),
            std::string::npos);
  // Byte order of the serialised members.
  std::vector<std::string> names;
  // Iteration follows the object's sorted key order, which is also the order in which the members
  // are serialised.
  for (const auto& [name, member] : schema["properties"].items()) names.push_back(name);
  EXPECT_EQ(names.front(), "add_silence");
  EXPECT_EQ(names.back(), "waitForCompletion");
  const std::vector<std::string> voices(names.end() - 5, names.end() - 1);
  EXPECT_EQ(voices, (std::vector<std::string>{"voice", "voiceId", "voiceRef", "voice_setting"}));
}

TEST(VoiceSchemas, LookupCloneBindAndResultShapes) {
  // Compared as whole values, so this also proves that no member beyond voiceId is offered. The
  // order of the keys in the literal does not matter.
  EXPECT_EQ(voice_get_input_schema(),
            Json::parse(R"({"type":"object","additionalProperties":false,"required":["voiceId"],
                            "properties":{"voiceId":{"type":"string","description":"Platform voice id."}}})"));
  const Json clone = voice_clone_input_schema();
  // The list must be absent, not merely empty. With nothing required, an empty object is a valid
  // clone call, and the validator test below holds the schema to that.
  EXPECT_FALSE(clone.contains("required"));
  EXPECT_EQ(clone["properties"].size(), 9u);
  // Arrays compare in order, so the same two names the other way round would fail here.
  EXPECT_EQ(voice_bind_asset_input_schema()["required"], Json::array({"ownerAssetId", "voiceId"}));
  // The payload is open and requires none of its members, so one shape serves the different voice
  // actions: a list can fill voices and a lookup voice or voiceId. A listed member must still have
  // its type, which is why the validator test refuses a voiceId of 3.
  EXPECT_EQ(voice_output_schema()["properties"]["data"],
            Json::parse(R"({"type":"object","additionalProperties":true,"properties":{
              "asset":{"type":"object"},"jobId":{"type":"string"},"relativePath":{"type":"string"},
              "status":{"type":"string"},"voice":{"type":"object"},"voiceId":{"type":"string"},
              "voices":{"type":"array","items":{"type":"object"}}}})"));
  // data is left out of the required list, so a result with just ok and action is valid.
  EXPECT_EQ(voice_output_schema()["required"], Json::array({"ok", "action"}));
}

TEST(VoiceSchemasOracle, AcceptAndRefuseTheEdgeSamples) {
  // Lays extra over the smallest valid call. speech({"speed": 0.4}) becomes {"voiceId": "v1",
  // "speed": 0.4}, so a refusal can come only from the speed minimum of 0.5 and not from a missing
  // voice id. An empty object leaves the smallest call as it is. extra must be an object, since
  // update throws on other types.
  auto speech = [](Json extra) {
    Json sample{{"voiceId", "v1"}};
    sample.update(extra);
    return sample;
  };
  // Does the same one level down: the extra members go into a single segment that already has its
  // input, inside a call that already has its voiceId. A member equal in name to an existing one
  // would replace it.
  auto segment_with = [](Json extra) {
    Json segment = speech_segment(0);
    segment.update(extra);
    return Json{{"voiceId", "v1"}, {"segments", Json::array({segment})}};
  };
  // Each row gives a name, a schema, the samples to accept and the samples to refuse. Limits are
  // taken on both sides: pitch 12 passes and 13 fails, and a pause of 10 passes and 10.5 fails. A
  // pause of 2.5 passes because its type is number, although its bounds are integers. The aliases
  // voice, voiceRef and a segment's text do not stand in for the required member when given alone.
  // The sample path has two names: clone takes samplePath and refuses sampleFilePath, while
  // bindAsset does the reverse.
  std::vector<SchemaOracleCase> cases = {
      {"voice.speech",
       voice_speech_input_schema(),
       {speech(Json::object()), speech(Json{{"speed", 0.5}}), speech(Json{{"speed", 1.5}}), speech(Json{{"speed", 2.0}}),
        speech(Json{{"pitch", -12}}), speech(Json{{"pitch", 12}}), speech(Json{{"emotion", "whipser"}}),
        speech(Json{{"emotion", "whisper"}}), speech(Json{{"segments", speech_segments(50)}}),
        speech(Json{{"voice_setting", Json{{"emotion", "whipser"}, {"vol", 1}}}, {"audio_setting", Json{{"x", 1}}}}),
        segment_with(Json{{"emotion", "whipser"}, {"pauseBeforeSeconds", 2.5}, {"pauseAfterSeconds", 10}, {"extra", 1}}),
        segment_with(Json{{"voice_setting", Json{{"emotion", "calm"}, {"pitch", 3}}}})},
       {Json::object(), Json{{"voice", "v1"}}, Json{{"voiceRef", "v1"}}, speech(Json{{"speed", 0.4}}),
        speech(Json{{"speed", 2.1}}), speech(Json{{"pitch", 1.5}}), speech(Json{{"pitch", -13}}),
        speech(Json{{"pitch", 13}}), speech(Json{{"segments", Json::array()}}),
        speech(Json{{"segments", speech_segments(51)}}), speech(Json{{"emotion", "bored"}}),
        speech(Json{{"extra", 1}}), segment_with(Json{{"pauseAfterSeconds", 10.5}}),
        Json{{"voiceId", "v1"}, {"segments", Json::array({Json{{"text", "alias only"}}})}},
        segment_with(Json{{"voice_setting", Json{{"pitch", 1.5}}}})}},
      {"voice.list",
       no_payload_schema(),
       {Json::object()},
       {Json{{"voiceId", "v1"}}, Json{{"limit", 10}}}},
      {"voice.clone",
       voice_clone_input_schema(),
       {Json::object(), Json{{"samplePath", "a.wav"}, {"writeBack", false}}},
       {Json{{"sampleFilePath", "a.wav"}}}},
      {"voice.bindAsset",
       voice_bind_asset_input_schema(),
       {Json{{"ownerAssetId", "a"}, {"voiceId", "v"}, {"sampleFilePath", "s.wav"}}},
       {Json{{"ownerAssetId", "a"}}, Json{{"ownerAssetId", "a"}, {"voiceId", "v"}, {"samplePath", "s.wav"}}}},
      {"voice.get", voice_get_input_schema(), {Json{{"voiceId", "v"}}}, {Json::object()}},
      {"voice result",
       voice_output_schema(),
       {Json{{"ok", true}, {"action", "voice.list"}, {"data", Json{{"voices", Json::array({Json{{"id", 1}}})}, {"more", 1}}}},
        Json{{"ok", true}, {"action", "voice.get"}, {"data", Json::object()}}},
       {Json{{"ok", true}}, Json{{"ok", true}, {"action", "voice.get"}, {"data", Json{{"voiceId", 3}}}}}},
  };
  // Judges the whole table in one call, and the failure message lists each wrong judgement by row
  // name and sample index.
  EXPECT_TRUE(schema_oracle_check(cases));
}

}  // namespace
}  // namespace vantor::tools::action_schemas
