// src/media_runtime/video_poll_worker.cpp
#include "media_runtime/video_poll_worker.h"

#include <chrono>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "http_utils/checked_download.h"
#include "http_utils/error_details.h"
#include "media_generation/generation_settings.h"
#include "media_generation/response_readers.h"
#include "media_generation/video_generation.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/runtime_http.h"
#include "media_runtime/transitions.h"
#include "media_runtime/video_retalk.h"
#include "media_runtime/video_submit_worker.h"
#include "media_runtime/worker_frame.h"
#include "media_runtime/workers.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

namespace {

// Each of these texts is passed to fail_job as the message and repeated under "error" in its
// details, so one edit changes both.
constexpr const char* kGenerationTaskCorrupted = "视频任务状态损坏：缺少 provider taskId，已停止轮询。";
constexpr const char* kRetalkTaskCorrupted = "VideoRetalk task state is corrupted: missing provider task_id.";

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The failure of a status answer, without the key the request carried should the
// provider have echoed it.
std::string poll_status_error(std::string_view url, const MediaRuntimeJsonResponse& answer,
                              const std::optional<std::string>& api_key) {
  // The key is stripped from the finished text, so the URL and the body summary are both covered.
  // Callers pass the key even when the request was sent without it.
  return http_utils::without_key(
      fmt::format("[{}] HTTP {} {}", url, answer.status, media_generation::summarize_json_body(answer.body)), api_key);
}

// The next poll time is an absolute millisecond stamp counted from when the answer was read, not
// from when the request began, so a slow answer pushes the next poll back.
VideoPollPending pending_after_now(Json response) {
  return VideoPollPending{std::move(response), now_i64() + kVideoPollIntervalMs};
}

// Matches lower-case substrings, so "cancel" covers both "canceled" and "cancelled", and
// "task_failed" counts too. An empty status matches nothing and therefore reads as still pending.
bool names_failure(std::string_view status) {
  for (std::string_view word : {"failed", "error", "cancel"}) {
    if (status.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The failure or pending reading of an answer that holds no video.
VideoPollState failed_or_pending(const Json& answer, std::string_view failure_prefix) {
  // Only a status that names a failure ends the task here. Any other, an unknown word or even
  // "succeeded" without a video, counts as pending and is asked about again.
  const std::string status = media_generation::extract_video_generation_status(answer);
  if (names_failure(status)) {
    // The provider's own explanation wins. Without one the prefix and status are joined, for
    // example "video generation failed with status cancelled".
    std::string message = media_generation::extract_video_generation_failure_message(answer)
                              .value_or(fmt::format("{} {}", failure_prefix, status));
    return VideoPollFailed{std::move(message), answer};
  }
  return pending_after_now(answer);
}

// The pending write: the job stays "polling" with its next poll booked and its lease
// released, the result names the task and the last answer, and a "poll_pending" event
// is logged, in one transaction while the poll still holds the lease.
Result<void> record_pending_poll(const state::AppHandle& app, const LoadedJob& job, const VideoPollPending& pending,
                                 std::string_view event_message) {
  return write_video_job_step(app, job, [&](SQLite::Database& db, const LoadedJob& current) -> Result<void> {
    auto details = set_attempt_details(db, current, MediaJobStatus::kPolling, std::nullopt, std::nullopt,
                                       pending.next_poll_at, pending.response, std::nullopt, true);
    if (!details) return details;
    // This replaces what the job's result says about the task. The poll worker stops earlier when
    // the task id is missing, so the empty fallback is not reached from there.
    const Json result{{"providerTaskId", job.attempt.provider_task_id.value_or("")},
                      {"lastResponse", pending.response},
                      {"nextPollAt", pending.next_poll_at}};
    if (auto stored = update_job_result_json(db, current.job.job_id, result, false); !stored) return stored;
    return append_event_with_connection(db, current.job.job_id, current.attempt.attempt_id, "poll_pending",
                                        event_message, pending.response);
  });
}

}  // namespace

// A video decides before the status does: an answer that carries one is ready whatever its status
// says, and the status is read only when neither inline data nor a URL was found.
VideoPollState classify_video_poll_answer(const Json& answer) {
  const Json& result = media_generation::extract_first_media_result(answer);
  // Only a string counts as inline video. With {"b64_json": null} the search goes on to the URL,
  // while an empty string is already taken as ready.
  if (const Json* inline_video = json_member(&result, "b64_json"); inline_video && inline_video->is_string()) {
    return VideoPollReady{inline_video->get<std::string>(), std::nullopt, answer};
  }
  if (auto url = media_generation::extract_media_url(answer)) return VideoPollReady{std::nullopt, *url, answer};
  return failed_or_pending(answer, "video generation failed with status");
}

// Two kinds of failure leave this function. An error result means the poll itself went wrong
// (transport, refused address, HTTP status), while VideoPollFailed inside a good result means the
// provider gave up on the task. The worker fails the job itself only for the second.
Result<VideoPollState> poll_video_generation_once(std::string_view endpoint, const std::optional<std::string>& api_key,
                                                  std::string_view model, std::string_view provider_task_id,
                                                  const std::optional<std::string>& provider_status_url) {
  const auto timeout = std::chrono::seconds(kVideoRequestTimeoutSecs);
  if (media_generation::is_vantor_compatible_endpoint(endpoint)) {
    const Json body{{"model", std::string(model)}, {"task_id", std::string(provider_task_id)}};
    for (const std::string& url :
         media_generation::build_compatible_video_route_urls(endpoint, media_generation::kVideoTaskQueryRoute)) {
      // Only a transport error or a 404 moves on to the next route. A 500 from the first URL is
      // returned at once and the second is not tried.
      auto answer = media_runtime_json_request("POST", url, api_key, {}, body, timeout);
      // The gateway may not serve this query route (yet): try the next, else ask later.
      if (!answer || answer->status == 404) continue;
      if (!is_success(answer->status)) return fail(poll_status_error(url, *answer, api_key));
      return classify_video_poll_answer(answer->body);
    }
    // No route answered, so there is no body to keep: the pending state carries null, which is
    // then stored as "lastResponse".
    return VideoPollState{pending_after_now(nullptr)};
  }
  const std::string url = media_generation::video_poll_url(endpoint, provider_task_id, provider_status_url);
  // The provider's answer names the status address: like a media address it may not
  // lead to this machine or the private network, unless to the provider's own host.
  if (provider_status_url) {
    if (auto allowed = http_utils::check_media_address(url, endpoint); !allowed) return fail(allowed.error());
  }
  // The provider names the status address; the endpoint's key goes only to its own origin.
  const bool send_key = !provider_status_url || media_generation::same_url_origin(url, endpoint);
  auto answer = media_runtime_json_request("GET", url, send_key ? api_key : std::nullopt, {}, std::nullopt, timeout);
  if (!answer) return fail(answer.error());
  if (!is_success(answer->status)) return fail(poll_status_error(url, *answer, api_key));
  return classify_video_poll_answer(answer->body);
}

// There is a single query route here, so a transport error or a 404 is returned as an error
// instead of being read as pending.
Result<VideoPollState> poll_video_retalk_once(std::string_view base_url, const std::optional<std::string>& api_key,
                                              std::string_view provider_task_id) {
  const std::string url = video_retalk_route_url(base_url, kVideoRetalkQueryRoute);
  const Json body{{"task_id", std::string(provider_task_id)}};
  auto answer = media_runtime_json_request("POST", url, api_key, {}, body,
                                           std::chrono::seconds(kVideoRequestTimeoutSecs));
  if (!answer) return fail(answer.error());
  if (!is_success(answer->status)) return fail(poll_status_error(url, *answer, api_key));
  if (auto output = extract_video_retalk_output_url(answer->body)) {
    return VideoPollState{VideoPollReady{std::nullopt, *output, answer->body}};
  }
  return failed_or_pending(answer->body, "VideoRetalk failed with status");
}

// Makes one poll per run and then writes one outcome: failed, ready for download, or pending with
// the next poll booked. It does not wait or loop for the video.
Result<void> run_video_poll_worker(const state::AppHandle& app, const LoadedJob& job) {
  // The worker frame has made the cancel check before this body runs.
  auto state = state_of(app);
  if (!state) return fail(state.error());
  // The lambda returns the settings by value, so the poll works on its own copy and the HTTP
  // request runs after with_store has returned.
  auto settings = persistence::with_store(**state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());

  const auto& task_id = job.attempt.provider_task_id;
  // A placeholder: each branch below either returns or assigns the real outcome before it is
  // checked.
  Result<VideoPollState> polled = fail("");
  std::string_view pending_message;
  if (is_video_retalk_request(job.job.request_json, job.job.provider_model)) {
    const VideoRetalkSettings retalk = resolve_video_retalk_settings(*settings);
    if (!task_id) {
      // Without a task id no later poll could ask about the task, so the job is failed outright
      // instead of returning an error.
      return fail_job(app, job.job.job_id, kRetalkTaskCorrupted,
                      Json{{"error", kRetalkTaskCorrupted},
                           {"reason", "missing_provider_task_id"},
                           {"attemptNo", job.attempt.attempt_no}},
                      job.attempt.attempt_id);
    }
    polled = poll_video_retalk_once(retalk.base_url, retalk.key, *task_id);
    pending_message = "VideoRetalk is still pending";
  } else {
    auto video = media_generation::resolve_video_generation_settings_with_override(*settings, &job.job.request_json);
    // This comes before the task id check, so while no provider is configured the worker returns
    // this error and leaves the job unwritten, even if the id is missing.
    if (!video) return fail("video generation requires a configured video provider");
    // The model recorded on the job wins over the configured one. It is sent only on the
    // compatible routes; the plain status request does not use it.
    const std::string model = job.job.provider_model.value_or(video->model);
    if (!task_id) {
      const auto& status_url = job.attempt.provider_status_url;
      return fail_job(app, job.job.job_id, kGenerationTaskCorrupted,
                      Json{{"error", kGenerationTaskCorrupted},
                           {"reason", "missing_provider_task_id"},
                           {"providerStatusUrl", status_url ? Json(*status_url) : Json(nullptr)},
                           {"attemptNo", job.attempt.attempt_no}},
                      job.attempt.attempt_id);
    }
    polled = poll_video_generation_once(video->endpoint, video->api_key, model, *task_id,
                                        job.attempt.provider_status_url);
    pending_message = "Video generation is still pending";
  }
  if (!polled) return fail(polled.error());

  if (auto* failed = std::get_if<VideoPollFailed>(&*polled)) {
    return fail_job(app, job.job.job_id, failed->message, failed->response, job.attempt.attempt_id);
  }
  // Nothing is fetched here. The inline data or the URL, whichever the answer held, is handed to
  // the download stage.
  if (auto* ready = std::get_if<VideoPollReady>(&*polled)) {
    return transition_video_job_to_downloading(app, job, ready->response, ready->inline_base64, ready->download_url);
  }
  // Failed and ready have returned by now. std::get throws for any alternative but pending, so a
  // new kind of outcome needs its own branch above this line.
  return record_pending_poll(app, job, std::get<VideoPollPending>(*polled), pending_message);
}

}  // namespace vantor::media_runtime
