// src/media_runtime/video_submit_worker.h
//
// The first stage of a video job: its request goes to the video provider (or, for a
// retalk, to the cloud service's retalk route). A task id sends the job to polling; a
// video given at once (inline Base64 or a media URL) sends it straight to downloading.
// The two hand-overs are shared with the poll worker.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "state/app_handle.h"

namespace SQLite {
class Database;
}

namespace vantor::media_runtime {

inline constexpr std::string_view kVideoSubmitStage = "video-submit";
// The first poll, and every poll after a pending answer, comes this long later.
inline constexpr std::int64_t kVideoPollIntervalMs = 2500;
// The time limit of each provider and cloud request of the video stages.
inline constexpr std::int64_t kVideoRequestTimeoutSecs = 45;

// Posts the provider body of the request to each candidate submission route in turn:
// the answer of the first 2xx; "[<url>] HTTP <status> <summary>" at once for any status
// but 404; after 404s and transport errors ("[<url>] <error>") the last of them; "video
// generation request failed" when the endpoint gives no route. The body's own error
// comes before any request.
Result<Json> run_video_generation_request_async(const std::optional<std::string>& api_key, std::string_view endpoint,
                                                std::string_view model, const Json& request);

// The retalk branch of the submit worker: posts the retalk job body to the cloud
// service and moves the job to polling with the task id of the answer, or fails the job
// when the answer has none.
Result<void> run_video_retalk_request_async(const state::AppHandle& app, const LoadedJob& job, const Json& settings);

// Loads the job afresh and runs `write` on it in one transaction under the running
// worker's lease (else `kStageLeaseLost` and nothing written), then announces the job.
// A job that is gone is left alone without an error.
Result<void> write_video_job_step(const state::AppHandle& app, const LoadedJob& job,
                                  const std::function<Result<void>(SQLite::Database&, const LoadedJob&)>& write);

// The job goes to "polling" with the provider's task (next poll in 2500 ms), the lease
// is released, the result holds the task and the answer, and a "submitted" event is
// logged, all in one transaction written only while the running worker still holds its
// lease (else `kStageLeaseLost`). A job that is gone is no error.
Result<void> transition_video_job_to_polling(const state::AppHandle& app, const LoadedJob& job,
                                             std::string_view provider_task_id,
                                             const std::optional<std::string>& provider_status_url,
                                             const Json& answer);

// The job goes to "downloading" with the ready record {"downloadUrl", "inlineBase64",
// "ready": true, "response"} as its result and attempt response, the lease released and
// a "ready_for_download" event, under the same lease condition.
Result<void> transition_video_job_to_downloading(const state::AppHandle& app, const LoadedJob& job,
                                                 const Json& answer, const std::optional<std::string>& inline_base64,
                                                 const std::optional<std::string>& download_url);

}  // namespace vantor::media_runtime
