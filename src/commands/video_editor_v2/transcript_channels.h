#pragma once

#include <cstddef>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/video_editor_v2/requests.h"
#include "state/workspace_host.h"

// The transcript side of the workbench's channels: SRT import, segment split and
// update, and applying a planned rough cut to the clips.
namespace vantor::commands::video_editor_v2 {

// "videoEditorV2:import-srt": the subtitle text (`srtContent`, else the file at
// `srtPath`, else a file picked in the open dialog) becomes a new transcript track of
// `assetId` (default: the first asset), kept beside the project as
// "transcripts/<track id>.srt" and ".json"; the subtitle clips are rebuilt.
Result<Json> handle_import_srt(const WorkspaceHost& host, const ImportSrtRequest& request);

// "videoEditorV2:split-srt-segment": cuts the segment in two at `splitOffsetMs` after
// its start (0 or less: the middle), at least 100 ms inside both ends, and its text at
// the middle character boundary. A segment shorter than 200 ms stays whole.
Result<Json> handle_split_srt_segment(const WorkspaceHost& host, const SplitSegmentRequest& request);

// "videoEditorV2:update-srt-segment": every segment with the id takes the request's
// non-blank `text` and its `tags` array; their tracks get a new `updatedAt`.
Result<Json> handle_update_srt_segment(const WorkspaceHost& host, const UpdateSegmentRequest& request);

// "videoEditorV2:apply-auto-edit": enables the clips that carry a segment the run
// (`runId`, else the newest) selected and disables the other clips with segment ids;
// undoable as "应用自动粗剪". The run becomes "applied", the project "ready".
Result<Json> handle_apply_auto_edit(const WorkspaceHost& host, const ApplyAutoEditRequest& request);

// Where a text cut in the middle of its bytes is cut: half its UTF-8 length, moved
// back to the start of the character it falls in.
std::size_t middle_char_boundary(std::string_view text);

}  // namespace vantor::commands::video_editor_v2
