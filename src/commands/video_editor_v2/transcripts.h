#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/video_editor_v2/requests.h"
#include "state/workspace_host.h"

// Transcript tracks of a workbench project: SRT text as timed segments, and the
// subtitle track's clips derived from them.
namespace vantor::commands::video_editor_v2 {

// One SRT time stamp, already trimmed: three colon-separated parts (a "," reads as
// "."), hours, minutes and seconds plain signed integers, then an optional count of
// milliseconds after the "." (unreadable: 0; "01.5" is 1 s 5 ms). Nothing for any
// other shape or a total beyond the signed 64-bit range.
std::optional<std::int64_t> parse_srt_timestamp(std::string_view stamp);

// The segments of SRT text (a JSON array, possibly empty), each a new record of the
// asset: blocks are cut at blank lines, the first "-->" line of a block gives the
// times, and the lines after it, joined by a blank, give the text. Never fails.
Json parse_srt_blocks(std::string_view text, std::string_view asset_id);

// Rewrites every segment's `index` as its 1-based position.
void renumber_segments(Json& segments);

// Replaces the clips of the timeline's first "subtitle" track with one clip per
// segment of every transcript track, in order. Never fails.
void rebuild_subtitle_clips(Json& project);

// "videoEditorV2:merge-srt-segments": the segment with the request's `segmentId` takes
// in the one after it (texts joined directly, the later end kept).
Result<Json> handle_merge_srt_segments(const WorkspaceHost& host, const MergeSegmentsRequest& request);

}  // namespace vantor::commands::video_editor_v2
