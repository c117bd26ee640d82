/*
 * Cuts, moves and switches timeline clips by changing a project document in memory. Each handler
 * passes a lambda to edit_project, which locks, loads, saves and answers. The lambda pushes a
 * snapshot first, then looks the clip up by its text id, one track list after another. An id that
 * matches nothing is no error: the project is still saved, with its snapshot.
 */
#include "commands/video_editor_v2/clip_edits.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/video_editor_v2/document_values.h"
#include "commands/video_editor_v2/project_store.h"
#include "commands/video_editor_v2/timeline.h"

namespace vantor::commands::video_editor_v2 {

namespace {

constexpr std::int64_t kEdgeMarginMs = 100;
// A cut must lie 100 ms inside both ends; a shorter clip has no such place.
constexpr std::int64_t kShortestSplittableClipMs = 2 * kEdgeMarginMs;
constexpr std::int64_t kShortestLaidOutClipMs = 100;

// For a clip at 1000 to 4000 with source start 500, a split at 3950 is held at 3900 and the source
// cut becomes 500 + 2900 = 3400. A missing end reads as the start, so the length is 0 and nothing
// is cut.
void split_clip(Json& clips, std::size_t at, std::int64_t split_ms) {
  Json& first = clips[at];
  const std::int64_t timeline_start = integer_or(first, "timelineStartMs", 0);
  const std::int64_t timeline_end = integer_or(first, "timelineEndMs", timeline_start);
  // Also keeps the clamp below valid: from 200 ms on, its lower bound cannot pass its upper one.
  if (saturating_sub_i64(timeline_end, timeline_start) < kShortestSplittableClipMs) return;
  const std::int64_t cut = std::clamp(split_ms, saturating_add_i64(timeline_start, kEdgeMarginMs),
                                      saturating_sub_i64(timeline_end, kEdgeMarginMs));
  const std::int64_t source_cut =
      saturating_add_i64(integer_or(first, "sourceStartMs", 0), saturating_sub_i64(cut, timeline_start));
  // Copied before the first part is shortened, so the second keeps the old timeline and source
  // ends.
  Json second = first;
  first["timelineEndMs"] = cut;
  first["sourceEndMs"] = source_cut;
  second["id"] = make_id("clip");
  second["timelineStartMs"] = cut;
  second["sourceStartMs"] = source_cut;
  // Comes last because the insert may move the elements and leave `first` dangling.
  clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(second));
}

// Lengths of 500, 40 and 300 come out as 0-500, 500-600 and 600-900. Gaps vanish, and source times
// stay as they are.
void lay_out_from_zero(Json& clips) {
  std::int64_t cursor = 0;
  for (Json& clip : clips) {
    if (!clip.is_object()) continue;
    // Read before the start is overwritten below; a negative length ends up as 100 ms too.
    const std::int64_t length =
        saturating_sub_i64(integer_or(clip, "timelineEndMs", 0), integer_or(clip, "timelineStartMs", 0));
    clip["timelineStartMs"] = cursor;
    cursor = saturating_add_i64(cursor, std::max(length, kShortestLaidOutClipMs));
    clip["timelineEndMs"] = cursor;
  }
}

}  // namespace

Result<Json> handle_split_timeline_clip(const WorkspaceHost& host, const SplitClipRequest& request) {
  const std::string clip_id = request_text(request.clip_id).value_or("");
  const std::int64_t split_ms = request.split_ms.value_or(0);
  return edit_project(host, request_project_id(request.project_id), [&](Json& project) -> Result<void> {
    push_undo_snapshot(project, "拆分片段");
    for (Json* clips : timeline_clip_lists_mut(project)) {
      auto found = std::find_if(clips->begin(), clips->end(), [&](const Json& clip) { return has_text_id(clip, clip_id); });
      if (found == clips->end()) continue;
      split_clip(*clips, static_cast<std::size_t>(found - clips->begin()), split_ms);
      break;
    }
    normalize_timeline_duration(project);
    return {};
  });
}

Result<Json> handle_reorder_timeline_clip(const WorkspaceHost& host, const ReorderClipRequest& request) {
  const std::string clip_id = request_text(request.clip_id).value_or("");
  const std::int64_t target_index = std::max<std::int64_t>(request.target_index.value_or(0), 0);
  return edit_project(host, request_project_id(request.project_id), [&](Json& project) -> Result<void> {
    push_undo_snapshot(project, "重排片段");
    for (Json* clips : timeline_clip_lists_mut(project)) {
      auto found = std::find_if(clips->begin(), clips->end(), [&](const Json& clip) { return has_text_id(clip, clip_id); });
      if (found == clips->end()) continue;
      Json moved = std::move(*found);
      clips->erase(found);
      // The index counts places after the erase: with A, B, C, moving A to 1 gives B, A, C. An
      // index of 9 is held at 2, the end of the shortened list.
      const auto position = std::min(static_cast<std::uint64_t>(target_index), static_cast<std::uint64_t>(clips->size()));
      clips->insert(clips->begin() + static_cast<std::ptrdiff_t>(position), std::move(moved));
      lay_out_from_zero(*clips);
      break;
    }
    normalize_timeline_duration(project);
    return {};
  });
}

Result<Json> handle_set_timeline_clip_disabled(const WorkspaceHost& host, const ClipDisabledRequest& request) {
  const std::string clip_id = request_text(request.clip_id).value_or("");
  const bool disabled = request.disabled.value_or(false);
  return edit_project(host, request_project_id(request.project_id), [&](Json& project) -> Result<void> {
    push_undo_snapshot(project, "调整片段启用状态");
    // Only a flag changes and no clip times, so normalize_timeline_duration is not called here.
    for (Json* clip : timeline_clips_mut(project)) {
      if (has_text_id(*clip, clip_id)) (*clip)["disabled"] = disabled;
    }
    return {};
  });
}

}  // namespace vantor::commands::video_editor_v2
