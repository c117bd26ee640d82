#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"

// The editor project document (`editor.project.json`) as the editing code sees it: its
// arrays, the subtitle and motion tracks and the timeline invariants.
namespace vantor::manuscripts {

// The error of every operation that must write into a project that is not a JSON object.
inline constexpr std::string_view kEditorProjectNotAnObject = "Editor project must be an object";

// The "items" array for change in place; "Editor project items missing" otherwise.
Result<Json*> editor_project_items_mut(Json& project);
// The "tracks" array for change in place; "Editor project tracks missing" otherwise.
Result<Json*> editor_project_tracks_mut(Json& project);
// The "animationLayers" array, created on demand; the project must be an object.
Result<Json*> editor_project_animation_layers_mut(Json& project);
// Adds a subtitle track with that id when no track has it.
Result<void> ensure_editor_track(Json& project, std::string_view track_id);
// Adds the motion track "M1" when it is missing.
Result<void> ensure_motion_track(Json& project);
// Brings the document back to its invariants after every command list and transcription.
Result<void> normalize_editor_project_timeline(Json& project);

}  // namespace vantor::manuscripts
