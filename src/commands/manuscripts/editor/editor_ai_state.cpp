#include "commands/manuscripts/editor/editor_ai_state.h"

namespace vantor::commands::manuscripts {

Result<Json*> ensure_editor_project_ai_state(Json&) { return fail("editor AI state is not available"); }
Result<Json> confirm_editor_project_script(Json&) { return fail("editor script approval is not available"); }
Result<void> mark_editor_project_script_pending(Json&, std::string_view, std::string_view) {
  return fail("editor script approval is not available");
}
Result<void> upsert_editor_project_last_subtitle_transcription(Json&, std::string_view, std::string_view,
                                                                std::uint64_t) {
  return fail("editor AI state is not available");
}

}  // namespace vantor::commands::manuscripts
