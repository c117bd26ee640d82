// src/commands/video_editor_v2/requests.h
//
// The workbench channels' requests, each read once from the payload when the channel is
// served (a key the channel does not take, or a value of the wrong kind, is refused
// naming it before any project is read or written). Texts are kept as sent; the
// operations trim them and take a blank one as none, as the channels always have.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vantor::commands::video_editor_v2 {

// The channels that name only their project ("get-project", "undo-timeline").
struct ProjectRequest {
  std::optional<std::string> project_id;
};

struct CreateProjectRequest {
  std::optional<std::string> title;
};

struct ManuscriptProjectRequest {
  std::optional<std::string> manuscript_path;
  std::optional<std::string> title;
};

struct ImportAssetsRequest {
  std::optional<std::string> project_id;
  std::optional<std::vector<std::string>> source_paths;
};

struct ImportSrtRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> srt_content;
  std::optional<std::string> srt_path;
  std::optional<std::string> asset_id;
  std::optional<std::string> language;
};

struct UpdateSegmentRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> segment_id;
  std::optional<std::string> text;
  std::optional<std::vector<Json>> tags;
};

struct SplitSegmentRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> segment_id;
  std::optional<std::int64_t> split_offset_ms;
};

struct MergeSegmentsRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> segment_id;
};

struct TrimClipRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> clip_id;
  std::optional<std::int64_t> source_start_ms;
  std::optional<std::int64_t> source_end_ms;
};

struct SplitClipRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> clip_id;
  std::optional<std::int64_t> split_ms;
};

struct ReorderClipRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> clip_id;
  std::optional<std::int64_t> target_index;
};

struct ClipDisabledRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> clip_id;
  std::optional<bool> disabled;
};

struct GenerateAutoEditRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> track_id;
  std::optional<std::string> goal;
  std::optional<std::int64_t> target_duration_ms;
};

struct ApplyAutoEditRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> run_id;
};

// The text trimmed, or none when it is absent or blank.
std::optional<std::string> request_text(const std::optional<std::string>& value);

// The project id trimmed; the empty text when absent.
std::string request_project_id(const std::optional<std::string>& value);

}  // namespace vantor::commands::video_editor_v2
