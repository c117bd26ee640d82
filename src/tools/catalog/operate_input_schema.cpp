#include "tools/catalog/operate_input_schema.h"

#include <nlohmann/json.hpp>

#include "tools/action_schemas/media_assets.h"

namespace vantor::tools::catalog {
namespace {

constexpr const char* kInputDescription =
    "Literal text input for speech/TTS. If the user asks for any video or 口播视频, start from "
    "video-director instead of voice.speech. For CosyVoice, activate cosyvoice-ssml only inside "
    "a video-director managed digital-human / VideoRetalk / asset-library talking-head TTS "
    "substep after the script, role voiceId, and character video reference are resolved. In "
    "that narrow flow, segments may use complete <speak rate pitch volume> SSML input and "
    "segment-specific prompt. Outside that flow, keep CosyVoice payloads conservative and do not "
    "activate cosyvoice-ssml. For MiniMax expressive narration, invoke tts-director and prefer "
    "segments. MiniMax pause markers like <#0.6#> and tone tags like (laughs) are allowed only "
    "for MiniMax.";

constexpr const char* kSegmentsDescription =
    "Ordered TTS segments for multi-sentence narration, short-video口播, ads, product "
    "explanation, dialogue, or any speech needing emphasis changes. For CosyVoice, use "
    "cosyvoice-ssml only inside a video-director managed digital-human / VideoRetalk / "
    "asset-library talking-head TTS substep; each segment uses one complete SSML input plus "
    "segment-specific prompt. For MiniMax, use emotion, speed, pitch, and pauses.";

// Both spellings of "whisper" are accepted by the speech providers.
Json emotion_enum() {
  return Json::array({"happy", "sad", "angry", "fearful", "disgusted", "surprised", "calm",
                      "fluent", "whipser", "whisper"});
}

Json type_only(const char* type) { return Json{{"type", type}}; }

Json described(const char* type, const char* description) {
  return Json{{"type", type}, {"description", description}};
}

Json speed_bounds(Json schema) {
  schema["minimum"] = 0.5;
  schema["maximum"] = 2.0;
  return schema;
}

Json pitch_bounds(Json schema) {
  schema["minimum"] = -12;
  schema["maximum"] = 12;
  return schema;
}

Json open_object(Json schema) {
  schema["additionalProperties"] = true;
  return schema;
}

Json string_array(const char* description, int max_items) {
  return Json{{"type", "array"},
              {"items", type_only("string")},
              {"maxItems", max_items},
              {"description", description}};
}

Json segment_schema() {
  Json properties = Json::object();
  properties["input"] = type_only("string");
  properties["text"] = type_only("string");
  properties["prompt"] = described("string", "CosyVoice segment-specific voice style prompt.");
  properties["speed"] = speed_bounds(type_only("number"));
  properties["pitch"] = pitch_bounds(described(
      "integer",
      "MiniMax-only segment pitch control. Do not use this for CosyVoice; set CosyVoice pitch "
      "inside SSML <speak pitch=\"1\"> where neutral is 1, not 0."));
  properties["emotion"] = Json{{"type", "string"}, {"enum", emotion_enum()}};
  properties["add_silence"] = type_only("number");
  Json pause_before =
      described("number", "Silent gap inserted before this segment during final merge.");
  pause_before["minimum"] = 0;
  pause_before["maximum"] = 10;
  properties["pauseBeforeSeconds"] = std::move(pause_before);
  Json pause_after =
      described("number", "Silent gap inserted after this segment during final merge.");
  pause_after["minimum"] = 0;
  pause_after["maximum"] = 10;
  properties["pauseAfterSeconds"] = std::move(pause_after);
  properties["voice_setting"] = open_object(type_only("object"));
  return Json{{"type", "object"},
              {"properties", std::move(properties)},
              {"required", Json::array({"input"})},
              {"additionalProperties", true}};
}

Json image_plan_item_schema() {
  Json properties = Json::object();
  for (const char* key : {"title", "prompt", "copy", "compiledPrompt"}) {
    properties[key] = type_only("string");
  }
  return Json{{"type", "object"},
              {"properties", std::move(properties)},
              {"additionalProperties", false}};
}

}  // namespace

Json vantor_input_schema() {
  using action_schemas::image_aspect_ratio_schema;
  Json p = Json::object();

  // General and speech fields.
  p["prompt"] = described("string", "Generation or operation prompt.");
  p["input"] = described("string", kInputDescription);
  Json segments = described("array", kSegmentsDescription);
  segments["maxItems"] = 50;
  segments["items"] = segment_schema();
  p["segments"] = std::move(segments);
  p["voiceId"] = described(
      "string", "Platform voice id for speech/TTS, usually read from an asset's voice.voiceId.");
  p["title"] = described("string", "Optional generated media title.");
  p["responseFormat"] =
      described("string", "Optional audio format for speech/TTS, usually mp3 or wav.");
  p["languageBoost"] =
      described("string", "Optional language boost for speech/TTS, such as zh-CN.");
  p["speed"] = speed_bounds(described(
      "number",
      "Optional TTS speed. 1.0 is neutral; use subtle values such as 0.92 or 1.08 unless asked "
      "otherwise."));
  p["pitch"] = pitch_bounds(described(
      "integer",
      "Optional MiniMax TTS pitch. 0 is neutral only for MiniMax. Do not use this for CosyVoice; "
      "set CosyVoice pitch inside SSML <speak pitch=\"1\"> where neutral is 1."));
  Json emotion = described(
      "string",
      "Optional MiniMax TTS emotion. CosyVoice models ignore emotion; CosyVoice SSML plus prompt "
      "is reserved for digital-human / VideoRetalk subflows.");
  emotion["enum"] = emotion_enum();
  p["emotion"] = std::move(emotion);
  p["add_silence"] = described("number", "Optional MiniMax sentence silence passthrough.");
  p["voice_setting"] =
      open_object(described("object", "Optional native MiniMax voice_setting passthrough."));
  p["audio_setting"] = open_object(
      described("object", "Optional audio controls such as sample_rate, bitrate, and channel."));
  p["prefer_sync_tts"] = described("boolean", "Prefer synchronous TTS when supported.");
  p["prefer_async_tts"] =
      described("boolean", "Prefer asynchronous TTS for long narration when supported.");
  p["async_tts"] = described("boolean", "Force async TTS when supported.");
  p["waitForCompletion"] = described(
      "boolean",
      "For generated media needed by the next step, set true so the tool returns the completed "
      "asset path.");

  // Image and video generation.
  Json count = described("integer", "Number of images or generated items.");
  count["minimum"] = 1;
  count["maximum"] = 6;
  p["count"] = std::move(count);
  p["aspectRatio"] = image_aspect_ratio_schema(
      "Required image output ratio for image generation. Pick one explicitly, such as 1:1, 3:4, "
      "4:3, 9:16, or 16:9.");
  p["ratio"] = image_aspect_ratio_schema("Alias for aspectRatio; prefer aspectRatio in new calls.");
  p["size"] = action_schemas::image_size_schema(
      "Optional explicit output size. Prefer aspectRatio unless exact pixels were requested.");
  p["quality"] = action_schemas::image_quality_schema(
      "Required non-empty image quality hint. Choose exactly one of low, medium, or high.");
  p["resolution"] = action_schemas::image_resolution_schema(
      "Required non-empty image resolution tier for image providers, usually 2K unless the user "
      "asks otherwise.");
  Json mode = described("string", "Media generation mode.");
  mode["enum"] = Json::array({"text-to-image", "reference-guided", "image-to-image",
                              "text-to-video", "first-last-frame", "continuation"});
  p["generationMode"] = std::move(mode);
  p["referenceImages"] =
      string_array("Reference image URLs, data URLs, asset ids, or local paths.", 5);
  p["images"] = string_array(
      "Alias for referenceImages; useful for image-to-image APIs whose native payload uses "
      "images.",
      5);

  // Coordinated multi-image batches.
  p["planConfirmed"] = described("boolean", "Whether the user approved a multi-image plan.");
  p["sequenceGoal"] = described("string", "Ordering goal for a multi-image batch.");
  p["sharedStyleGuide"] = described("string", "Shared style anchor for a coordinated image batch.");
  p["imagePlanItems"] =
      Json{{"type", "array"}, {"maxItems", 6}, {"items", image_plan_item_schema()}};

  return Json{{"type", "object"},
              {"description",
               "Structured operation input. For image generation, put "
               "prompt/count/aspectRatio/resolution/quality/referenceImages here; aspectRatio, "
               "resolution, and quality are required and must be non-empty."},
              {"properties", std::move(p)},
              {"additionalProperties", true}};
}

}  // namespace vantor::tools::catalog
