#include "media_runtime/video_sequence_segments.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "base/payload.h"
#include "media_runtime/submission.h"

namespace vantor::media_runtime {

namespace {

// A duration in whole seconds: the first of the keys holding an integer or a text of one.
std::optional<std::int64_t> segment_duration_seconds(const Json& value) {
  return payload_i64_any(value, {"durationSeconds", "duration_seconds", "duration", "seconds"});
}

std::string segment_limit_error(std::string_view what) {
  return fmt::format("video sequence {} exceeds the limit of {} segments ({} seconds)", what,
                     kVideoSequenceMaxSegments, kVideoSequenceMaxSegments * kVideoSequenceMaxSegmentSeconds);
}

void set_segment_position(Json& segment, std::string prompt, std::int64_t seconds, std::size_t index,
                          std::size_t total) {
  segment["prompt"] = std::move(prompt);
  segment["durationSeconds"] = seconds;
  segment["segmentIndex"] = index;
  segment["segmentNumber"] = index + 1;
  segment["segmentTotal"] = total;
}

Result<std::vector<Json>> generated_segments(const Json& request) {
  const std::int64_t total = std::max<std::int64_t>(segment_duration_seconds(request).value_or(15), 1);
  if (total > kVideoSequenceMaxSegments * kVideoSequenceMaxSegmentSeconds) {
    return fail(segment_limit_error(fmt::format("duration of {} seconds", total)));
  }
  const auto count = static_cast<std::size_t>(
      std::max<std::int64_t>((total + kVideoSequenceMaxSegmentSeconds - 1) / kVideoSequenceMaxSegmentSeconds, 1));
  const auto prompt = payload_string(request, "prompt");
  if (!prompt) return fail("video sequence requires prompt");

  std::vector<Json> segments;
  segments.reserve(count);
  std::int64_t remaining = total;
  for (std::size_t index = 0; index < count; ++index) {
    const std::int64_t seconds = std::clamp<std::int64_t>(remaining, 1, kVideoSequenceMaxSegmentSeconds);
    remaining -= seconds;
    Json segment = request;
    set_segment_position(segment,
                         fmt::format("{}\n\nThis is segment {}/{} of one continuous video. Keep visual continuity and "
                                     "pacing with the surrounding segments.",
                                     *prompt, index + 1, count),
                         seconds, index, count);
    segments.push_back(std::move(segment));
  }
  return segments;
}

Result<std::vector<Json>> given_segments(const Json& request, const Json& list) {
  if (list.size() > static_cast<std::size_t>(kVideoSequenceMaxSegments)) {
    return fail(segment_limit_error(fmt::format("list of {} segments", list.size())));
  }
  const auto shared_prompt = payload_string(request, "prompt");
  const auto shared_seconds = segment_duration_seconds(request);
  std::vector<Json> segments;
  segments.reserve(list.size());
  for (std::size_t index = 0; index < list.size(); ++index) {
    const Json& element = list[index];
    Json segment = request;
    if (segment.is_object() && element.is_object()) {
      for (const auto& [key, value] : element.items()) segment[key] = value;
    }
    std::optional<std::string> prompt;
    for (std::string_view key : {"prompt", "text", "description"}) {
      if ((prompt = payload_string(element, key))) break;
    }
    if (!prompt) prompt = shared_prompt;
    if (!prompt) return fail(fmt::format("video sequence segment {} is missing prompt", index + 1));
    auto seconds = segment_duration_seconds(element);
    if (!seconds) seconds = shared_seconds;
    set_segment_position(segment, std::move(*prompt),
                         std::clamp<std::int64_t>(seconds.value_or(15), 1, kVideoSequenceMaxSegmentSeconds), index,
                         list.size());
    segment.erase("videoSegments");
    segment.erase("segments");
    segments.push_back(std::move(segment));
  }
  return segments;
}

}  // namespace

Result<std::vector<Json>> video_sequence_segments(const Json& request) {
  const Json* candidate = json_member(&request, "videoSegments");
  if (!candidate) candidate = json_member(&request, "segments");
  if (candidate && candidate->is_array() && !candidate->empty()) return given_segments(request, *candidate);
  return generated_segments(request);
}

}  // namespace vantor::media_runtime
