// src/media_runtime/sequence_progress.h
//
// What the two sequence workers write after each finished segment (its artifact row,
// the job's progress result and a "segment_completed" event, together under the
// worker's lease) and the small JSON readers they share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

// The member's text when it is a JSON string.
std::optional<std::string> sequence_text_member(const Json& object, std::string_view key);
// The member's value, JSON null when absent or when `object` is no object.
Json sequence_member_or_null(const Json& object, std::string_view key);

// One finished segment as the job records it.
struct SequenceSegmentRecord {
  std::string kind;  // "audio_segment", "video_segment"
  std::optional<std::string> relative_path;
  std::optional<std::string> absolute_path;
  std::optional<std::string> mime_type;
  std::optional<std::string> preview_url;
  Json metadata;
  Json progress;  // the job's whole result while the segments run
  std::string event_message;
  Json event_payload;
};

// Inserts the artifact, replaces the job's result with the progress and appends the
// "segment_completed" event in one transaction, only while the worker holds the job
// (else `kStageLeaseLost` and nothing written); then announces the job.
Result<void> record_sequence_segment(const state::AppHandle& app, AppState& state, const LoadedJob& job,
                                     const SequenceSegmentRecord& segment);

}  // namespace vantor::media_runtime
