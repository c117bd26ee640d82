// src/tools/action_schemas/media_assets.h
#pragma once

#include <string_view>

#include "base/json.h"

// Input and result schemas of the image, video, media, voice, asset, generation-job and
// editor actions, and the shared image option enums. Each builder returns a new JSON
// value on every call.
namespace vantor::tools::action_schemas {

// {"type": "string", "description": description, "enum": [...]} with the enum in
// the fixed order below; the description is written unchanged, empty included.
Json image_aspect_ratio_schema(std::string_view description);  // 1:1 3:4 4:3 9:16 16:9
Json image_size_schema(std::string_view description);          // auto and six pixel sizes
Json image_quality_schema(std::string_view description);       // low medium high
Json image_resolution_schema(std::string_view description);    // auto 1K 2K 4K

// Input schemas of single actions: closed objects (no member beyond those described)
// whose descriptions are the guidance the model reads.
Json assets_category_create_input_schema();
Json assets_create_input_schema();
Json assets_generate_character_card_input_schema();
Json assets_update_input_schema();
Json editor_export_input_schema();
Json editor_ffmpeg_edit_input_schema();
Json editor_script_read_input_schema();
Json editor_script_update_input_schema();
Json generation_job_get_input_schema();
Json generation_job_list_input_schema();
Json image_generate_input_schema();
Json media_edit_input_schema();
Json media_transcribe_input_schema();
Json media_video_retalk_input_schema();
Json video_analyze_input_schema();
Json video_generate_input_schema();
Json voice_bind_asset_input_schema();
Json voice_clone_input_schema();
Json voice_get_input_schema();
Json voice_speech_input_schema();

// The result envelope of the voice actions: ok_output_schema of an open data object
// that names the seven members voice results carry.
Json voice_output_schema();

// Shared sub-schemas of the editor and asset schemas above.
// {"type": "string", ...}: the `filePath` member of every editor action.
Json editor_file_locator_schema();
// The `voice`, `images` and `attributes` members of the asset create and update schemas.
Json asset_voice_schema();
Json asset_images_schema();
Json asset_attributes_schema();

}  // namespace vantor::tools::action_schemas
