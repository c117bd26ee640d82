#pragma once

#include "base/json.h"
#include "base/result.h"
#include "commands/video_editor_v2/requests.h"
#include "state/workspace_host.h"

namespace vantor::commands::video_editor_v2 {

// "videoEditorV2:import-assets": copies the request's `sourcePaths` (or the files the
// user picks in the open dialog when it names none) into the project's "assets"
// folder, records each image, audio or video file as an asset with its length as
// ffprobe reads it (within a time limit; an image, or a file ffprobe cannot read, gets
// the default duration of its kind, and the asset's probe says why), and lays every audio and video file end to end on the primary
// video track. Missing paths, folders and files of another kind are skipped; closing
// the dialog answers the cancel answer.
Result<Json> handle_import_assets(const WorkspaceHost& host, const ImportAssetsRequest& request);

}  // namespace vantor::commands::video_editor_v2
