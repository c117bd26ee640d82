#pragma once

#include "base/json.h"
#include "base/result.h"
#include "commands/video_editor_v2/requests.h"
#include "state/workspace_host.h"

namespace vantor::commands::video_editor_v2 {

// "videoEditorV2:generate-auto-edit": plans a rough cut from one transcript track
// (`trackId`, else the first) by fixed rules: segments tagged "unclear", "remove" or
// "filler", blank ones and, once the kept length reaches `targetDurationMs`, all later
// ones are removed; the rest are kept. The plan is stored as a new run at the front of
// `autoEditRuns` and the project's status becomes "auto_editing"; the timeline is not
// touched.
Result<Json> handle_generate_auto_edit(const WorkspaceHost& host, const GenerateAutoEditRequest& request);

}  // namespace vantor::commands::video_editor_v2
