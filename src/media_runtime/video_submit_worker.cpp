// src/media_runtime/video_submit_worker.cpp
#include "media_runtime/video_submit_worker.h"

#include <chrono>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "http_utils/error_details.h"
#include "media_generation/generation_settings.h"
#include "media_generation/response_readers.h"
#include "media_generation/video_generation.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/runtime_http.h"
#include "media_runtime/transitions.h"
#include "media_runtime/video_retalk.h"
#include "media_runtime/worker_frame.h"
#include "media_runtime/workers.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

namespace {

constexpr const char* kMissingTaskIdReason = "missing_provider_task_id";
constexpr const char* kGenerationMissingTaskId = "视频任务创建失败：provider 未返回 taskId，已停止轮询。";
constexpr const char* kRetalkMissingTaskId = "VideoRetalk task creation failed: provider did not return task_id.";

Json missing_task_id_payload(std::string_view message, const Json& answer) {
  return Json{{"error", std::string(message)}, {"reason", kMissingTaskIdReason}, {"providerResponse", answer}};
}

Result<Json> settings_snapshot(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
}

}  // namespace

Result<void> write_video_job_step(const state::AppHandle& app, const LoadedJob& job,
                                  const std::function<Result<void>(SQLite::Database&, const LoadedJob&)>& write) {
  auto state = state_of(app);
  if (!state) return fail(state.error());
  auto db = open_media_runtime_connection(**state);
  if (!db) return fail(db.error());
  bool wrote = false;
  auto outcome = with_stage_lease(**db, job, [&](SQLite::Database& connection) -> Result<void> {
    auto current = load_job_with_current_attempt(connection, job.job.job_id);
    if (!current) return fail(current.error());
    if (!*current) return {};
    if (auto written = write(connection, **current); !written) return written;
    wrote = true;
    return {};
  });
  if (!outcome) return outcome;
  db->reset();
  if (wrote) emit_job_updated(app, **state, job.job.job_id);
  return {};
}

Result<Json> run_video_generation_request_async(const std::optional<std::string>& api_key, std::string_view endpoint,
                                                std::string_view model, const Json& request) {
  const auto urls = media_generation::build_compatible_video_route_urls(endpoint, media_generation::kVideoSubmitRoute);
  auto body = media_generation::build_video_request_body(
      endpoint, model, media_generation::read_video_generation_request(request));
  if (!body) return fail(body.error());
  std::optional<std::string> last_error;
  for (const std::string& url : urls) {
    auto answer = media_runtime_json_request("POST", url, api_key, {}, *body,
                                             std::chrono::seconds(kVideoRequestTimeoutSecs));
    if (!answer) {
      last_error = fmt::format("[{}] {}", url, answer.error());
      continue;
    }
    if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
    // A provider may echo the key it was sent in its refusal.
    std::string status_error = http_utils::without_key(
        fmt::format("[{}] HTTP {} {}", url, answer->status, media_generation::summarize_json_body(answer->body)),
        api_key);
    // Another candidate route may serve the submission; any other status is the answer.
    if (answer->status != 404) return fail(std::move(status_error));
    last_error = std::move(status_error);
  }
  return fail(last_error.value_or("video generation request failed"));
}

Result<void> run_video_retalk_request_async(const state::AppHandle& app, const LoadedJob& job, const Json& settings) {
  const VideoRetalkSettings retalk = resolve_video_retalk_settings(settings);
  const std::string url = video_retalk_route_url(retalk.base_url, kVideoRetalkJobsRoute);
  auto body = build_video_retalk_request_body(job.job.request_json);
  if (!body) return fail(body.error());
  auto answer =
      media_runtime_json_request("POST", url, retalk.key, {}, *body, std::chrono::seconds(kVideoRequestTimeoutSecs));
  if (!answer) return fail(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    return fail(http_utils::without_key(
        fmt::format("[{}] HTTP {} {}", url, answer->status, media_generation::summarize_json_body(answer->body)),
        retalk.key));
  }
  auto task = media_generation::extract_task_id_details(answer->body);
  if (!task) {
    return fail_job(app, job.job.job_id, kRetalkMissingTaskId,
                    missing_task_id_payload(kRetalkMissingTaskId, answer->body), job.attempt.attempt_id);
  }
  return transition_video_job_to_polling(app, job, task->id, std::nullopt, answer->body);
}

Result<void> run_video_submit_worker(const state::AppHandle& app, const LoadedJob& job) {
  // The worker frame has made the cancel check before this body runs.
  auto state = state_of(app);
  if (!state) return fail(state.error());
  auto settings = settings_snapshot(**state);
  if (!settings) return fail(settings.error());

  if (is_video_retalk_request(job.job.request_json, job.job.provider_model)) {
    return run_video_retalk_request_async(app, job, *settings);
  }

  auto video = media_generation::resolve_video_generation_settings_with_override(*settings, &job.job.request_json);
  if (!video) return fail("video generation requires a configured video provider");
  const std::string model = job.job.provider_model.value_or(video->model);
  auto answer = run_video_generation_request_async(video->api_key, video->endpoint, model, job.job.request_json);
  if (!answer) return fail(answer.error());

  const Json& candidate = media_generation::extract_first_media_result(*answer);
  if (const Json* inline_video = json_member(&candidate, "b64_json"); inline_video && inline_video->is_string()) {
    return transition_video_job_to_downloading(app, job, *answer, inline_video->get<std::string>(), std::nullopt);
  }
  if (auto url = media_generation::extract_media_url(*answer)) {
    return transition_video_job_to_downloading(app, job, *answer, std::nullopt, *url);
  }
  if (auto task = media_generation::extract_task_id_details(*answer)) {
    return transition_video_job_to_polling(app, job, task->id, media_generation::extract_status_url(*answer), *answer);
  }
  return fail_job(app, job.job.job_id, kGenerationMissingTaskId,
                  missing_task_id_payload(kGenerationMissingTaskId, *answer), job.attempt.attempt_id);
}

Result<void> transition_video_job_to_polling(const state::AppHandle& app, const LoadedJob& job,
                                             std::string_view provider_task_id,
                                             const std::optional<std::string>& provider_status_url,
                                             const Json& answer) {
  return write_video_job_step(app, job, [&](SQLite::Database& db, const LoadedJob& current) -> Result<void> {
    const std::string task_id(provider_task_id);
    auto details = set_attempt_details(db, current, MediaJobStatus::kPolling, task_id, provider_status_url,
                                       now_i64() + kVideoPollIntervalMs, answer, std::nullopt, true);
    if (!details) return details;
    const Json result{{"providerTaskId", task_id},
                      {"providerStatusUrl", provider_status_url ? Json(*provider_status_url) : Json(nullptr)},
                      {"lastResponse", answer}};
    if (auto stored = update_job_result_json(db, current.job.job_id, result, false); !stored) return stored;
    return append_event_with_connection(db, current.job.job_id, current.attempt.attempt_id, "submitted",
                                        "Video generation submitted to provider", answer);
  });
}

Result<void> transition_video_job_to_downloading(const state::AppHandle& app, const LoadedJob& job,
                                                 const Json& answer, const std::optional<std::string>& inline_base64,
                                                 const std::optional<std::string>& download_url) {
  const Json ready{{"ready", true},
                   {"inlineBase64", inline_base64 ? Json(*inline_base64) : Json(nullptr)},
                   {"downloadUrl", download_url ? Json(*download_url) : Json(nullptr)},
                   {"response", answer}};
  return write_video_job_step(app, job, [&](SQLite::Database& db, const LoadedJob& current) -> Result<void> {
    auto details = set_attempt_details(db, current, MediaJobStatus::kDownloading, std::nullopt, std::nullopt,
                                       std::nullopt, ready, std::nullopt, true);
    if (!details) return details;
    if (auto stored = update_job_result_json(db, current.job.job_id, ready, false); !stored) return stored;
    return append_event_with_connection(db, current.job.job_id, current.attempt.attempt_id, "ready_for_download",
                                        "Video generation artifact is ready for download", ready);
  });
}

}  // namespace vantor::media_runtime
