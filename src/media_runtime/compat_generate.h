// src/media_runtime/compat_generate.h
//
// The older one-call shape of "image-gen:generate" and "video-gen:generate" on top of
// the job queue: the request becomes a media job, the caller's thread waits for it, and
// the finished job's artifacts come back as the generated assets.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/submission.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

// Submits a "video" job for "video-gen:generate" and an "image" job for any other
// channel (an object request is stored with "source" when it names none and with
// "waitForCompletion" true), waits up to 30 minutes and answers {"assets", "jobId", "kind":
// "generated-images" | "generated-videos", "status": "completed", "success": true},
// the assets being the "metadata" of each artifact that has one, oldest first.
// Submission and wait errors pass through; an answer without a text "jobId" fails with
// "media runtime did not return job id". A timed-out job keeps running.
Result<Json> compat_generate_and_wait(const state::AppHandle& app, AppState& state, std::string_view channel,
                                      MediaJobSubmission submission);

}  // namespace vantor::media_runtime
