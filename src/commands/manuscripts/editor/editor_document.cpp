#include "commands/manuscripts/editor/editor_document.h"

namespace vantor::commands::manuscripts {

Result<Json*> editor_project_items_mut(Json&) { return fail("editor project items are not available"); }
Result<Json*> editor_project_tracks_mut(Json&) { return fail("editor project tracks are not available"); }
Result<Json*> editor_project_animation_layers_mut(Json&) { return fail("editor animation layers are not available"); }
Result<void> ensure_editor_track(Json&, std::string_view) { return fail("editor tracks are not available"); }
Result<void> ensure_motion_track(Json&) { return fail("editor tracks are not available"); }
Result<void> normalize_editor_project_timeline(Json&) { return fail("editor timeline normalisation is not available"); }

}  // namespace vantor::commands::manuscripts
