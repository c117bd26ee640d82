#include "tools/action_schemas/media_assets.h"

#include <initializer_list>

#include <nlohmann/json.hpp>

#include "tools/action_schemas/open_input_schema.h"
#include "tools/catalog/schema_blocks.h"

namespace vantor::tools::action_schemas {
namespace {

Json string_enum_schema(std::string_view description, std::initializer_list<const char*> values) {
  Json schema{{"type", "string"}, {"description", std::string(description)}};
  schema["enum"] = Json::array();
  for (const char* value : values) schema["enum"].push_back(value);
  return schema;
}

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

Json assets_category_create_input_schema() { return open_input_schema(); }
Json assets_create_input_schema() { return open_input_schema(); }
Json assets_generate_character_card_input_schema() { return open_input_schema(); }
Json assets_update_input_schema() { return open_input_schema(); }
Json editor_export_input_schema() { return open_input_schema(); }
Json editor_ffmpeg_edit_input_schema() { return open_input_schema(); }
Json editor_script_read_input_schema() { return open_input_schema(); }
Json editor_script_update_input_schema() { return open_input_schema(); }
Json generation_job_get_input_schema() { return open_input_schema(); }
Json generation_job_list_input_schema() { return open_input_schema(); }
Json image_generate_input_schema() { return open_input_schema(); }
Json media_edit_input_schema() { return open_input_schema(); }
Json media_transcribe_input_schema() { return open_input_schema(); }
Json media_video_retalk_input_schema() { return open_input_schema(); }
Json video_analyze_input_schema() { return open_input_schema(); }
Json video_generate_input_schema() { return open_input_schema(); }
Json voice_bind_asset_input_schema() { return open_input_schema(); }
Json voice_clone_input_schema() { return open_input_schema(); }
Json voice_get_input_schema() { return open_input_schema(); }
Json voice_speech_input_schema() { return open_input_schema(); }

Json voice_output_schema() { return catalog::ok_output_schema(open_data_schema()); }

}  // namespace vantor::tools::action_schemas
