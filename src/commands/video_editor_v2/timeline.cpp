/*
 * Edits a project's timeline inside its JSON document and keeps the undo history in that same
 * document. A trim records a snapshot, changes the matching clips and then recomputes the
 * duration, so the snapshot holds the state from before the edit. The undo takes the newest
 * snapshot back out of the stack. The clip walkers return pointers into the document, which stay
 * good only until the arrays they point into change size.
 */
#include "commands/video_editor_v2/timeline.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/time_helpers.h"
#include "commands/video_editor_v2/document_values.h"
#include "commands/video_editor_v2/project_store.h"

namespace vantor::commands::video_editor_v2 {

namespace {

constexpr std::size_t kUndoDepth = 20;

}  // namespace

std::vector<Json*> timeline_clip_lists_mut(Json& project) {
  std::vector<Json*> lists;
  Json* timeline = member_mut(project, "timeline");
  Json* tracks = timeline != nullptr ? member_mut(*timeline, "tracks") : nullptr;
  if (tracks == nullptr || !tracks->is_array()) return lists;
  for (Json& track : *tracks) {
    Json* clips = member_mut(track, "clips");
    if (clips != nullptr && clips->is_array()) lists.push_back(clips);
  }
  return lists;
}

std::vector<Json*> timeline_clips_mut(Json& project) {
  std::vector<Json*> clips;
  for (Json* list : timeline_clip_lists_mut(project)) {
    for (Json& clip : *list) clips.push_back(&clip);
  }
  return clips;
}

// Disabled clips do not count: with an enabled clip ending at 4000 and a disabled one ending at
// 9000, the duration is 4000. A `disabled` that is missing or not a boolean counts as enabled.
void normalize_timeline_duration(Json& project) {
  if (!project.is_object()) return;
  std::optional<std::int64_t> longest;
  for (Json* clip : timeline_clips_mut(project)) {
    const Json* disabled = json_member(clip, "disabled");
    if (disabled != nullptr && disabled->is_boolean() && disabled->get<bool>()) continue;
    const std::int64_t end = integer_or(*clip, "timelineEndMs", 0);
    longest = longest ? std::max(*longest, end) : end;
  }
  // Indexing a missing key inserts null, which then becomes an object; a timeline of another kind
  // is left untouched.
  Json& timeline = project["timeline"];
  if (timeline.is_null()) timeline = Json::object();
  if (!timeline.is_object()) return;
  timeline["durationMs"] = longest.value_or(0);
}

void push_undo_snapshot(Json& project, std::string_view label) {
  const Json* timeline = json_member(&project, "timeline");
  const Json* runs = json_member(&project, "autoEditRuns");
  Json snapshot{{"id", make_id("undo")},
                {"createdAt", now_rfc3339()},
                {"label", label},
                {"timeline", timeline != nullptr ? *timeline : Json::object()},
                {"autoEditRuns", runs != nullptr ? *runs : Json::array()}};
  Result<Json*> stack = ensure_array_mut(project, "undoStack");
  if (!stack) return;
  (*stack)->insert((*stack)->begin(), std::move(snapshot));
  // The newest sits at the front, so a 21st snapshot pushes the oldest off the end.
  if ((*stack)->size() > kUndoDepth) (*stack)->erase((*stack)->begin() + kUndoDepth, (*stack)->end());
}

Result<Json> handle_trim_clip(const WorkspaceHost& host, const TrimClipRequest& request) {
  const std::string clip_id = request_text(request.clip_id).value_or("");
  const std::optional<std::int64_t> source_start = request.source_start_ms;
  const std::optional<std::int64_t> source_end = request.source_end_ms;
  return edit_project(host, request_project_id(request.project_id), [&](Json& project) -> Result<void> {
    // Taken before the clips change, and also when no clip turns out to match.
    push_undo_snapshot(project, "裁剪片段");
    for (Json* clip : timeline_clips_mut(project)) {
      if (!has_text_id(*clip, clip_id)) continue;
      // A bound that was not sent leaves the clip's own value in place.
      if (source_start) (*clip)["sourceStartMs"] = std::max<std::int64_t>(*source_start, 0);
      if (source_end) (*clip)["sourceEndMs"] = std::max<std::int64_t>(*source_end, 0);
    }
    normalize_timeline_duration(project);
    return {};
  });
}

Result<Json> handle_undo_timeline(const WorkspaceHost& host, const ProjectRequest& request) {
  return edit_project(host, request_project_id(request.project_id), [](Json& project) -> Result<void> {
    Json* stack = member_mut(project, "undoStack");
    if (stack == nullptr || !stack->is_array() || stack->empty()) return {};
    // Moved out first because the erase destroys the front element. The duration lies inside the
    // timeline, so it comes back with it and needs no recomputing.
    Json snapshot = std::move(stack->front());
    stack->erase(stack->begin());
    // A snapshot that lacks either key leaves the project's present value.
    if (Json* timeline = member_mut(snapshot, "timeline")) project["timeline"] = std::move(*timeline);
    if (Json* runs = member_mut(snapshot, "autoEditRuns")) project["autoEditRuns"] = std::move(*runs);
    return {};
  });
}

}  // namespace vantor::commands::video_editor_v2
