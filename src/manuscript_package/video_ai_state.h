#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"

// The AI video workflow state a video package keeps in its manifest: the engine, the
// brief with the time and source of its last change, and the script approval. The brief
// view is video_project_brief_from_manifest (video_project.h).
namespace vantor::manuscript_package {

// Adds whatever is missing of the state ("videoEngine", "videoAi" with its brief fields
// and "scriptApproval") and repairs a "videoAi" or "scriptApproval" of the wrong kind;
// present values stay. Gives the "videoAi" object to edit in place. Fails with "Manifest
// must be an object", leaving the manifest unchanged, when it is not an object.
Result<Json*> ensure_manifest_video_ai_state(Json& manifest);

// {"approval": the stored /videoAi/scriptApproval whatever its kind, else the default
// pending approval with no source; "body": the script text}. Changes nothing.
Json video_script_state_from_manifest(const Json& manifest, std::string_view script);

}  // namespace vantor::manuscript_package
