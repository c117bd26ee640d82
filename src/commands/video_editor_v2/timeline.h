#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/video_editor_v2/requests.h"
#include "state/workspace_host.h"

// The timeline operations the workbench's edits share, the clip trim and the undo.
namespace vantor::commands::video_editor_v2 {

// The `clips` array of every track that has one, in track order.
std::vector<Json*> timeline_clip_lists_mut(Json& project);

// Every clip of every track, track by track, in clip order. Tracks without a `clips`
// array, a `tracks` that is not an array and a missing timeline contribute nothing.
std::vector<Json*> timeline_clips_mut(Json& project);

// Sets the timeline's `durationMs` to the largest `timelineEndMs` (non-integers as 0)
// of the clips whose `disabled` is not JSON true, or 0 when there is none; a project
// without a timeline gets one holding only the duration.
void normalize_timeline_duration(Json& project);

// Records the timeline and the rough-cut runs as they are now at the front of
// `undoStack`, labelled with the edit about to happen; the stack keeps the newest 20.
void push_undo_snapshot(Json& project, std::string_view label);

// "videoEditorV2:trim-timeline-clip": every clip with the request's `clipId` takes the
// integer `sourceStartMs` / `sourceEndMs` given (negative as 0); undoable as "裁剪片段".
Result<Json> handle_trim_clip(const WorkspaceHost& host, const TrimClipRequest& request);

// "videoEditorV2:undo-timeline": restores the timeline and runs of the newest snapshot
// and drops it; an empty stack changes nothing.
Result<Json> handle_undo_timeline(const WorkspaceHost& host, const ProjectRequest& request);

}  // namespace vantor::commands::video_editor_v2
