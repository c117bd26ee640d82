#include "commands/video_editor_v2/auto_edit.h"

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "commands/video_editor_v2/document_values.h"
#include "commands/video_editor_v2/project_store.h"

namespace vantor::commands::video_editor_v2 {

namespace {

constexpr std::string_view kDefaultGoal = "剪成节奏紧凑的粗剪";

bool has_exclusion_tag(const Json& segment) {
  const Json* tags = json_member(&segment, "tags");
  if (tags == nullptr || !tags->is_array()) return false;
  return std::any_of(tags->begin(), tags->end(), [](const Json& tag) {
    return tag.is_string() && (tag == "unclear" || tag == "remove" || tag == "filler");
  });
}

Json rough_cut_plan(const Json& segments, std::optional<std::int64_t> target_ms) {
  Json selected = Json::array();
  Json removed = Json::array();
  std::int64_t kept_ms = 0;
  for (const Json& segment : segments) {
    const std::string segment_id = text_or_empty(segment, "id");
    const bool remove = has_exclusion_tag(segment) || is_blank(text_or_empty(segment, "text")) ||
                        (target_ms && kept_ms >= *target_ms);
    if (remove) {
      removed.push_back({{"segmentId", segment_id}, {"reason", "低信息密度或超出目标时长"}});
      continue;
    }
    const auto count = static_cast<std::int64_t>(selected.size());
    selected.push_back({{"segmentId", segment_id},
                        {"reason", "保留为主线内容"},
                        {"role", count == 0 ? "hook" : "detail"},
                        {"priority", 100 - count}});
    const std::int64_t length =
        saturating_sub_i64(integer_or(segment, "endMs", 0), integer_or(segment, "startMs", 0));
    kept_ms = saturating_add_i64(kept_ms, std::max<std::int64_t>(length, 0));
  }
  return Json{{"summary", "已根据字幕生成一版基础粗剪计划。"},
              {"selectedSegments", std::move(selected)},
              {"removedSegments", std::move(removed)},
              {"titleCards", Json::array()},
              {"subtitleStyle", Json::object()},
              {"warnings", Json::array()}};
}

std::string first_track_id(const Json& project) {
  const Json* first = json_first_element(json_member(&project, "transcriptTracks"));
  return first != nullptr ? text_or_empty(*first, "id") : std::string();
}

Json track_segments(const Json& project, std::string_view track_id) {
  const Json* tracks = json_member(&project, "transcriptTracks");
  if (tracks == nullptr || !tracks->is_array()) return Json::array();
  for (const Json& track : *tracks) {
    if (!has_text_id(track, track_id)) continue;
    const Json* segments = json_member(&track, "segments");
    return segments != nullptr && segments->is_array() ? *segments : Json::array();
  }
  return Json::array();
}

}  // namespace

Result<Json> handle_generate_auto_edit(const WorkspaceHost& host, const GenerateAutoEditRequest& request) {
  const std::optional<std::string> given_track = request_text(request.track_id);
  const std::string goal = request_text(request.goal).value_or(std::string(kDefaultGoal));
  const std::optional<std::int64_t> target_ms = request.target_duration_ms;
  return edit_project(host, request_project_id(request.project_id), [&](Json& project) -> Result<void> {
    const std::string track_id = given_track.value_or(first_track_id(project));
    Json run{{"id", make_id("auto")},
             {"createdAt", now_rfc3339()},
             {"appliedAt", nullptr},
             {"trackId", track_id},
             {"userGoal", goal},
             {"targetDurationMs", target_ms ? Json(*target_ms) : Json(nullptr)},
             {"plan", rough_cut_plan(track_segments(project, track_id), target_ms)},
             {"decisions", Json::array()},
             {"status", "planned"}};
    Result<Json*> runs = ensure_array_mut(project, "autoEditRuns");
    if (!runs) return fail(std::move(runs.error()));
    (*runs)->insert((*runs)->begin(), std::move(run));
    project["status"] = "auto_editing";
    return {};
  });
}

}  // namespace vantor::commands::video_editor_v2
