#pragma once

#include "base/json.h"
#include "base/result.h"
#include "commands/video_editor_v2/requests.h"
#include "state/workspace_host.h"

// The workbench's clip edits that work on the timeline alone. Each records an undo
// snapshot before it changes anything, also when no clip has the request's `clipId`.
namespace vantor::commands::video_editor_v2 {

// "videoEditorV2:split-timeline-clip": cuts the first clip with the id at the timeline
// position `splitMs`, held at least 100 ms inside both ends; the second part gets a new
// id and continues the source where the first ends. A clip shorter than 200 ms on the
// timeline stays whole.
Result<Json> handle_split_timeline_clip(const WorkspaceHost& host, const SplitClipRequest& request);

// "videoEditorV2:reorder-timeline-clip": moves the clip to `targetIndex` (negative: 0;
// past the end: last) within its track and lays that track out again from 0, each clip
// keeping its length (at least 100 ms).
Result<Json> handle_reorder_timeline_clip(const WorkspaceHost& host, const ReorderClipRequest& request);

// "videoEditorV2:set-timeline-clip-disabled": every clip with the id takes `disabled`,
// false when it is not given.
Result<Json> handle_set_timeline_clip_disabled(const WorkspaceHost& host, const ClipDisabledRequest& request);

}  // namespace vantor::commands::video_editor_v2
