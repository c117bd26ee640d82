#include "tools/action_schemas/media_assets.h"

#include <initializer_list>

#include <nlohmann/json.hpp>

#include "tools/catalog/schema_blocks.h"

namespace vantor::tools::action_schemas {
namespace {

using catalog::bool_schema;
using catalog::integer_schema;
using catalog::object_schema;
using catalog::string_schema;

Json enum_values(std::initializer_list<const char*> values) {
  Json list = Json::array();
  for (const char* value : values) list.push_back(value);
  return list;
}

Json string_enum_schema(std::string_view description, std::initializer_list<const char*> values) {
  return Json{{"type", "string"}, {"description", std::string(description)}, {"enum", enum_values(values)}};
}

// A member that is a type and nothing else.
Json bare(const char* type) { return Json{{"type", type}}; }

// {"type": "array", "items": {"type": "string"}, "maxItems": max_items}.
Json bounded_string_array(int max_items) {
  return Json{{"type", "array"}, {"items", bare("string")}, {"maxItems", max_items}};
}

// An open object with one undescribed `directory` member: where an action writes its output.
Json output_folder_schema() {
  return Json{{"type", "object"},
              {"properties", Json{{"directory", bare("string")}}},
              {"additionalProperties", true}};
}

constexpr const char* kToolPathDescription =
    "Preferred workspace-relative path from an uploaded video attachment.";

}  // namespace

Json image_aspect_ratio_schema(std::string_view description) {
  return string_enum_schema(description, {"1:1", "3:4", "4:3", "9:16", "16:9"});
}

Json image_size_schema(std::string_view description) {
  return string_enum_schema(description, {"auto", "1024x1024", "1024x1536", "1536x1024", "1536x2048",
                                          "2048x1536", "1152x2048", "2048x1152"});
}

Json image_quality_schema(std::string_view description) {
  return string_enum_schema(description, {"low", "medium", "high"});
}

Json image_resolution_schema(std::string_view description) {
  return string_enum_schema(description, {"auto", "1K", "2K", "4K"});
}

// ---- Image and video generation -------------------------------------------------

Json image_generate_input_schema() {
  Json plan_item{{"type", "object"},
                 {"properties",
                  Json{{"title", bare("string")},
                       {"prompt", bare("string")},
                       {"compiledPrompt", bare("string")},
                       {"copy", bare("string")}}},
                 {"additionalProperties", false}};
  Json images = bounded_string_array(5);
  images["description"] =
      "Alias for referenceImages, accepted for image-to-image providers that call the field images.";
  return object_schema(
      {
          {"prompt", string_schema("Image generation prompt.")},
          {"title", string_schema("Optional media asset title.")},
          {"projectId", string_schema("Optional media project id.")},
          {"model", string_schema("Optional model override. Omit this to use the user's Settings default "
                                  "for this media type.")},
          {"aspectRatio",
           image_aspect_ratio_schema("Required image output ratio. Supported values: 1:1 square, 3:4 "
                                     "portrait/Xiaohongshu card, 4:3 landscape, 9:16 vertical story, 16:9 "
                                     "wide. Pick one explicitly; do not leave it empty.")},
          {"size", image_size_schema("Optional explicit output size. Prefer aspectRatio unless the user "
                                     "requests exact pixels.")},
          {"quality", image_quality_schema("Required image quality hint. Choose exactly one of low, medium, "
                                           "or high.")},
          {"resolution", image_resolution_schema("Required image resolution tier for image providers. Use 2K "
                                                 "by default for product/main images unless the user asks "
                                                 "for 1K or 4K.")},
          {"count", integer_schema("Number of images to generate.", 1, 6)},
          {"referenceImages", bounded_string_array(5)},
          {"images", std::move(images)},
          {"sequenceGoal", string_schema("Ordering goal for the multi-image batch.")},
          {"sharedStyleGuide", string_schema("Shared style anchor for a coordinated multi-image batch.")},
          {"imagePlanItems", Json{{"type", "array"}, {"items", std::move(plan_item)}, {"maxItems", 6}}},
          {"planConfirmed", bool_schema("Whether the user has confirmed the multi-image plan.")},
          {"generationMode", string_schema("Generation mode.")},
          {"waitForCompletion",
           bool_schema("Whether to block until the generation job completes. Single-image chat generation "
                       "defaults to inline waiting; multi-image chat generation uses a background follow-up "
                       "unless this is explicitly true.")},
      },
      {"prompt", "aspectRatio", "quality", "resolution"});
}

Json video_generate_input_schema() {
  return object_schema(
      {
          {"prompt", string_schema("Video generation prompt. For long videos, describe the full final video; "
                                   "the runtime can split it into <=15 second upstream segments and "
                                   "concatenate the final result.")},
          {"durationSeconds",
           integer_schema("Requested final video duration in seconds. A single upstream video segment is "
                          "limited to 15 seconds. If this value is greater than 15, the media runtime "
                          "automatically creates a video_sequence job, splits the request into <=15 second "
                          "segments, generates each segment, concatenates them, and returns one final video.",
                          5, 3600)},
          {"videoSegments",
           Json{{"type", "array"},
                {"description",
                 "Optional explicit long-video segments. Use this when you need scene-by-scene control for a "
                 "final video longer than 15 seconds. Each segment should be <=15 seconds and can include "
                 "prompt, durationSeconds, referenceImages, generationMode, drivingAudio, or firstClip. The "
                 "runtime generates each segment and returns one concatenated final video."},
                {"items", Json{{"type", "object"}, {"additionalProperties", true}}},
                {"minItems", 2}}},
          {"referenceImages", bounded_string_array(5)},
          {"generationMode", string_schema("Video generation mode.")},
          {"aspectRatio", string_schema("Video aspect ratio, usually 16:9 or 9:16.")},
          {"resolution", string_schema("Video resolution, usually 720p or 1080p.")},
          {"drivingAudio", string_schema("Optional driving audio path.")},
          {"waitForCompletion",
           bool_schema("Whether to block until the generation job completes. In chat sessions this defaults "
                       "to true; set true when the user is waiting for the finished video, and only set false "
                       "for explicit background execution.")},
      },
      {"prompt"});
}

Json video_analyze_input_schema() {
  return object_schema({
      {"path", string_schema("Workspace-relative or absolute video path.")},
      {"toolPath", string_schema("Preferred workspace-relative tool path from the attachment.")},
      {"attachmentId", string_schema("Optional attachment id.")},
      {"mimeType", string_schema("Optional video MIME type.")},
      {"mode", string_enum_schema("Video analysis mode. Do not use speech_extract for subtitle, caption, "
                                  "transcript, SRT, VTT, ASR, or spoken-text extraction; use media.transcribe "
                                  "instead.",
                                  {"summary", "shot_breakdown", "speech_extract", "highlight_clips",
                                   "talking_head_cut", "smart_edit"})},
      {"instruction", string_schema("Specific instruction for the Video Analysis Agent.")},
  });
}

Json media_video_retalk_input_schema() {
  Json input{{"type", "object"},
             {"description", "Remote source URLs for the VideoRetalk lip-sync job. Local files must be "
                             "uploaded before calling this action."},
             {"properties",
              Json{{"video_url", string_schema("HTTPS URL of the source talking-head video.")},
                   {"audio_url", string_schema("HTTPS URL of the driving audio file.")}}},
             {"required", enum_values({"video_url", "audio_url"})},
             {"additionalProperties", false}};
  Json parameters{
      {"type", "object"},
      {"description", "VideoRetalk provider parameters."},
      {"properties",
       Json{{"video_extension", bool_schema("Whether the provider should extend the video when audio is longer.")}}},
      {"additionalProperties", true}};
  return object_schema(
      {
          {"input", std::move(input)},
          {"parameters", std::move(parameters)},
          {"durationSeconds", integer_schema("Source video duration in seconds. Required for billing.", 1, 3600)},
          {"resolution", string_schema("Billing resolution tier, for example 720p or 1080p.")},
          {"title", string_schema("Optional media asset title.")},
          {"waitForCompletion",
           bool_schema("Whether to block until the VideoRetalk job completes. In chat sessions this defaults "
                       "to true; set false only for explicit background execution.")},
      },
      {"input", "durationSeconds", "resolution"},
      "Submit a VideoRetalk lip-sync job using a remote character video URL and driving audio URL. The media "
      "runtime stores task_id, polls the fixed query endpoint, downloads the completed video, and registers it "
      "in the media library.");
}

// ---- Media edit and transcription -------------------------------------------------

Json media_edit_input_schema() {
  Json operation{{"type", "object"},
                 {"properties",
                  Json{{"type", Json{{"type", "string"},
                                     {"enum", enum_values({"trim", "concat", "crop_scale", "speed", "mute",
                                                           "replace_audio"})}}},
                       {"startMs", bare("integer")},
                       {"durationMs", bare("integer")},
                       {"speed", bare("number")},
                       {"inputPath", bare("string")},
                       {"inputPaths", Json{{"type", "array"}, {"items", bare("string")}}},
                       {"audioPath", bare("string")},
                       {"label", bare("string")}}},
                 {"additionalProperties", true}};
  Json output = output_folder_schema();
  output["properties"]["kind"] =
      Json{{"type", "string"},
           {"enum", enum_values({"auto", "single-video", "clips"})},
           {"description", "Use clips for multiple independent short videos; use single-video when concat is "
                           "desired."}};
  return object_schema(
      {
          {"sourcePath", string_schema("Workspace-relative or absolute source video path.")},
          {"toolPath", string_schema(kToolPathDescription)},
          {"intentSummary", string_schema("Concise summary of the requested edit.")},
          {"operations", Json{{"type", "array"},
                              {"description", "Controlled ffmpeg recipe. Supported types: trim, concat, "
                                              "crop_scale, speed, mute, replace_audio."},
                              {"items", std::move(operation)},
                              {"minItems", 1}}},
          {"output", std::move(output)},
      },
      {"operations"});
}

Json media_transcribe_input_schema() {
  return object_schema({
      {"sourcePath", string_schema("Workspace-relative or absolute source video/audio path.")},
      {"toolPath", string_schema(kToolPathDescription)},
      {"format", string_enum_schema("Transcript output format. Use srt when subtitles or editing are needed.",
                                    {"srt", "vtt", "text", "txt", "json", "verbose_json"})},
      {"language", string_schema("Optional language hint.")},
      {"output", output_folder_schema()},
  });
}

// ---- Generation jobs and the editor ----------------------------------------------------

Json generation_job_list_input_schema() {
  return object_schema(
      {
          {"kind", string_enum_schema("Optional media generation job kind filter.",
                                      {"image", "video", "video_sequence", "audio", "audio_sequence",
                                       "voice_clone"})},
          {"status", string_enum_schema("Optional media generation job status filter.",
                                        {"accepted", "queued", "submitting", "submitted", "polling",
                                         "downloading", "persisting", "binding", "completed", "failed",
                                         "cancel_requested", "cancelled", "dead_lettered"})},
          {"source", string_schema("Optional source filter, such as generation_studio, tool, or "
                                   "brand-workspace-product-detail.")},
          {"ownerSessionId", string_schema("Optional owner chat/session id filter.")},
          {"limit", integer_schema("Maximum jobs to return, newest first.", 1, 50)},
          {"includeArchived", bool_schema("Include archived/deleted jobs.")},
      },
      {},
      "List recent media generation jobs and their status. Use this to answer image/video generation progress "
      "questions.");
}

Json generation_job_get_input_schema() {
  return object_schema({{"jobId", string_schema("Media generation job id, for example media-job-1779456047692.")}},
                       {"jobId"},
                       "Read one media generation job with status, progress, recent events, attempts, and "
                       "artifacts.");
}

Json editor_file_locator_schema() {
  return Json{{"type", "string"},
              {"description", "Optional explicit file path when no session-bound editor target exists."}};
}

Json editor_script_read_input_schema() { return object_schema({{"filePath", editor_file_locator_schema()}}); }

Json editor_script_update_input_schema() {
  return object_schema(
      {
          {"filePath", editor_file_locator_schema()},
          {"content", string_schema("Full script Markdown content.")},
          {"source", Json{{"type", "string"}, {"enum", enum_values({"user", "ai", "system"})}}},
      },
      {"content"});
}

Json editor_ffmpeg_edit_input_schema() {
  return object_schema(
      {
          {"filePath", editor_file_locator_schema()},
          {"operations", Json{{"type", "array"}, {"items", bare("object")}}},
          {"intentSummary", string_schema("Concise edit summary.")},
      },
      {"operations"});
}

Json editor_export_input_schema() {
  return object_schema({
      {"filePath", editor_file_locator_schema()},
      {"renderMode", Json{{"type", "string"}, {"enum", enum_values({"full"})}}},
  });
}

// ---- The asset library -------------------------------------------------------------

Json asset_voice_schema() {
  return Json{{"type", "object"},
              {"properties",
               Json{{"relativePath", string_schema("Managed asset-relative audio sample path already present in "
                                                   "the asset folder.")},
                    {"dataUrl", string_schema("Base64 data URL for a new local voice sample.")},
                    {"name", bare("string")},
                    {"scriptText", bare("string")},
                    {"voice", Json{{"type", "object"},
                                   {"additionalProperties", true},
                                   {"description", "Optional existing voice binding metadata."}}}}},
              {"additionalProperties", false}};
}

Json asset_images_schema() {
  Json image{{"type", "object"},
             {"properties",
              Json{{"relativePath", string_schema("Managed asset-relative image path already present in the "
                                                  "asset folder.")},
                   {"dataUrl", string_schema("Base64 data URL for a new local reference image.")},
                   {"name", string_schema("Optional original file name used for extension and display hints.")}}},
             {"additionalProperties", false}};
  return Json{{"type", "array"}, {"items", std::move(image)}, {"maxItems", 5}};
}

Json asset_attributes_schema() {
  Json attribute{{"type", "object"},
                 {"properties", Json{{"key", bare("string")}, {"value", bare("string")}}},
                 {"required", enum_values({"key", "value"})},
                 {"additionalProperties", false}};
  return Json{{"type", "array"}, {"items", std::move(attribute)}};
}

namespace {

// The members that creating and updating an asset share; only `id` and `kind` are
// described differently.
std::vector<catalog::SchemaProperty> asset_members(std::string_view id_description,
                                                   std::string_view kind_description) {
  return {
      {"id", string_schema(id_description)},
      {"name", string_schema("Asset display name.")},
      {"kind", string_schema(kind_description)},
      {"categoryId", string_schema("Optional existing asset category id.")},
      {"categoryName", string_schema("Optional category name. The host resolves or creates it before writing "
                                     "the asset.")},
      {"description", string_schema("Reusable asset description.")},
      {"tags", Json{{"type", "array"}, {"items", bare("string")}}},
      {"attributes", asset_attributes_schema()},
      {"images", asset_images_schema()},
      {"voice", asset_voice_schema()},
  };
}

}  // namespace

Json assets_create_input_schema() {
  return object_schema(asset_members("Optional stable asset id.",
                                     "Optional typed asset kind, such as character, product, scene, prop, "
                                     "brand, model, or voice."),
                       {"name"},
                       "Create a reusable local asset. Use kind=character and categoryName=角色 for "
                       "role/character assets.");
}

Json assets_update_input_schema() {
  return object_schema(asset_members("Asset id.", "Optional typed asset kind."), {"id", "name"},
                       "Update a reusable local asset.");
}

Json assets_category_create_input_schema() {
  return object_schema({{"name", string_schema("Category name.")}}, {"name"});
}

Json assets_generate_character_card_input_schema() {
  return object_schema(
      {
          {"id", string_schema("Character asset id.")},
          {"assetId", string_schema("Alias for id.")},
          {"subjectId", string_schema("Legacy alias for id.")},
      },
      {},
      "Generate a 16:9 character card image for a character asset and attach it back to the asset.");
}

}  // namespace vantor::tools::action_schemas
