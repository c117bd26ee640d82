// src/media_runtime/video_sequence_segments.h
//
// The plan of a video sequence job: its request cut into ordered segment requests of at
// most 15 seconds, each a complete video generation request.
#pragma once

#include <cstdint>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::media_runtime {

// The longest segment one provider request makes.
inline constexpr std::int64_t kVideoSequenceMaxSegmentSeconds = 15;
// The most segments one plan may hold (an hour of video): a larger duration or list is
// refused before anything is built, so an absurd request cannot exhaust memory or
// queue thousands of provider calls.
inline constexpr std::int64_t kVideoSequenceMaxSegments = 240;

// The segment requests in playing order, from the request's "videoSegments" (else
// "segments") list when it is a non-empty array, else generated from its duration and
// "prompt". Each is the request with the segment's keys laid over it and "prompt",
// "durationSeconds", "segmentIndex", "segmentNumber" and "segmentTotal" set. Errors:
// "video sequence requires prompt", "video sequence segment N is missing prompt", and
// the segment limit.
Result<std::vector<Json>> video_sequence_segments(const Json& request);

}  // namespace vantor::media_runtime
