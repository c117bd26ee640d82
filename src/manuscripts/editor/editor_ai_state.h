#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

// The "ai" member of the editor project: its defaults, the script approval and the last
// subtitle transcription.
namespace vantor::manuscripts {

// Fills the missing defaults of the project's "ai" object and gives it for change.
Result<Json*> ensure_editor_project_ai_state(Json& project);
// Confirms the script approval; gives a copy of the approval object after the change.
Result<Json> confirm_editor_project_script(Json& project);
// Stores a new script body and marks its approval pending, from `source`.
Result<void> mark_editor_project_script_pending(Json& project, std::string_view body, std::string_view source);
// Records which clip was last transcribed, into which file, with how many cues.
Result<void> upsert_editor_project_last_subtitle_transcription(Json& project, std::string_view source_item_id,
                                                                std::string_view subtitle_file,
                                                                std::uint64_t segment_count);

}  // namespace vantor::manuscripts
