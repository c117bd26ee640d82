// src/media_runtime/video_poll_worker.h
//
// One status request for a video job that waits in "polling": the provider's answer
// books the next poll 2.5 s later, hands the job to the download stage, or fails it.
// The one-shot poll of an ordinary video task is shared with the video sequence worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"

namespace vantor::media_runtime {

inline constexpr std::string_view kVideoPollStage = "video-poll";

// The answer of one poll.
struct VideoPollReady {
  std::optional<std::string> inline_base64;
  std::optional<std::string> download_url;
  Json response;
};
struct VideoPollPending {
  Json response;  // null when no candidate route answered
  std::int64_t next_poll_at = 0;
};
struct VideoPollFailed {
  std::string message;
  Json response;
};
using VideoPollState = std::variant<VideoPollReady, VideoPollPending, VideoPollFailed>;

// Asks the provider once for the task's state and classifies the 2xx answer. On the
// maker's gateway a POST {"model", "task_id"} to each query route (404 and transport
// errors try the next; none left is pending with a null response); elsewhere a GET of
// the task's status address, whose transport error and every non-2xx status are errors.
// The key goes only to the endpoint's own origin. A status address that leads to this
// machine or the private network, other than to the endpoint's own host, is refused
// before it is asked (http_utils::check_media_address). Writes nothing.
Result<VideoPollState> poll_video_generation_once(std::string_view endpoint, const std::optional<std::string>& api_key,
                                                  std::string_view model, std::string_view provider_task_id,
                                                  const std::optional<std::string>& provider_status_url);

// The same for a retalk task on the cloud service: POST {"task_id"} to the query route;
// ready when the answer names the output video.
Result<VideoPollState> poll_video_retalk_once(std::string_view base_url, const std::optional<std::string>& api_key,
                                              std::string_view provider_task_id);

// How a 2xx answer of a video task reads: inline video, then a media URL (status
// addresses left out), then a failure status ("failed", "error", "cancel"), else pending.
VideoPollState classify_video_poll_answer(const Json& answer);

}  // namespace vantor::media_runtime
