#include "media_runtime/video_sequence_worker.h"

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/async.h"
#include "base/clock.h"
#include "base/payload.h"
#include "media_generation/generation_settings.h"
#include "media_generation/response_readers.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/submission.h"
#include "media_runtime/transitions.h"
#include "media_runtime/video_download_worker.h"
#include "media_runtime/video_poll_worker.h"
#include "media_runtime/sequence_progress.h"
#include "media_runtime/video_retalk.h"
#include "media_runtime/video_sequence_files.h"
#include "media_runtime/video_sequence_segments.h"
#include "media_runtime/video_submit_worker.h"
#include "media_runtime/worker_frame.h"
#include "media_runtime/workers.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

namespace fs = std::filesystem;

namespace {

Result<VideoSegmentVideo> video_segment_download(const std::optional<std::string>& inline_base64,
                                                 const std::optional<std::string>& download_url, Json response,
                                                 std::string_view source_endpoint,
                                                 const fs::path* download_target) {
  if (!inline_base64 && download_url && download_target) {
    auto placed = download_ready_video_to_file(*download_url, source_endpoint,
                                               http_utils::DownloadFile{*download_target});
    if (!placed) return fail(placed.error());
    return VideoSegmentVideo{std::string(), std::move(*placed), std::move(response)};
  }
  auto bytes = video_ready_bytes(inline_base64, download_url, source_endpoint);
  if (!bytes) return fail(bytes.error());
  return VideoSegmentVideo{std::move(*bytes), std::nullopt, std::move(response)};
}

Result<void> run_video_sequence_body(const state::AppHandle& app, const LoadedJob& job) {
  auto state_found = state_of(app);
  if (!state_found) return fail(state_found.error());
  AppState& state = **state_found;
  const std::string& job_id = job.job.job_id;
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());

  if (auto removed = remove_existing_video_sequence_artifacts(state, job); !removed) return removed;
  auto plan = video_sequence_segments(job.job.request_json);
  if (!plan) return fail(plan.error());
  if (plan->size() < kVideoSequenceMinSegments) return fail("video sequence requires more than one segment");
  const std::size_t total = plan->size();

  Json summaries = Json::array();
  std::vector<fs::path> segment_paths;
  segment_paths.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    const std::size_t number = i + 1;
    auto cancelled = finish_if_cancel_requested(app, job);
    if (!cancelled) return fail(cancelled.error());
    if (*cancelled) return {};

    const Json& segment_request = (*plan)[i];
    auto target = video_sequence_segment_path(state, job_id, job.attempt.attempt_no, number);
    if (!target) return fail(target.error());
    auto video = run_video_segment_generation(*settings, job, segment_request, kVideoSequencePollInterval,
                                              kVideoSequenceSegmentPollLimitMs, &*target);
    if (!video) return fail(video.error());
    const std::int64_t attempt_no = job.attempt.attempt_no;
    auto written = video->file ? video_sequence_segment_file(job_id, attempt_no, number, *video->file)
                               : write_video_sequence_segment_bytes(state, job_id, attempt_no, number, video->bytes);
    if (!written) return fail(written.error());
    video->bytes.clear();
    video->bytes.shrink_to_fit();

    const auto duration =
        payload_i64_any(segment_request, {"durationSeconds", "duration_seconds", "duration", "seconds"});
    const auto prompt = payload_string(segment_request, "prompt");
    const Json metadata = {{"segmentIndex", i},
                           {"segmentNumber", number},
                           {"segmentTotal", total},
                           {"durationSeconds", duration ? Json(*duration) : Json(nullptr)},
                           {"prompt", prompt ? Json(*prompt) : Json(nullptr)},
                           {"providerResponse", video->provider_response}};
    segment_paths.push_back(written->path);
    summaries.push_back({{"segmentIndex", i},
                         {"segmentNumber", number},
                         {"relativePath", written->relative_path},
                         {"path", written->absolute_path},
                         {"previewUrl", written->file_url},
                         {"metadata", metadata}});
    const Json progress = {{"progress", {{"completedSegments", number}, {"expectedSegments", total}}},
                           {"segments", summaries}};

    auto recorded = record_sequence_segment(
        app, state, job,
        {"video_segment", written->relative_path, written->absolute_path, std::string("video/mp4"), written->file_url,
         metadata, progress, fmt::format("Video segment {}/{} completed", number, total), progress});
    if (!recorded) return recorded;
  }

  auto cancelled = finish_if_cancel_requested(app, job);
  if (!cancelled) return fail(cancelled.error());
  if (*cancelled) return {};

  auto joined = merge_video_sequence_with_ffmpeg(app, state, job_id, job.attempt.attempt_no, segment_paths);
  if (!joined) return fail(joined.error());
  auto asset = register_video_sequence_asset(app, state, job, joined->relative_path, joined->absolute_path);
  if (!asset) return fail(asset.error());
  const Json result = {{"success", true},
                       {"asset", *asset},
                       {"path", joined->absolute_path.string()},
                       {"relativePath", joined->relative_path},
                       {"segments", summaries},
                       {"progress", {{"completedSegments", total}, {"expectedSegments", total}}}};
  return complete_video_sequence_job(app, job, result);
}

}  // namespace

Result<VideoSegmentVideo> run_video_segment_generation(const Json& settings, const LoadedJob& job,
                                                       const Json& segment_request,
                                                       std::chrono::milliseconds poll_interval,
                                                       std::int64_t poll_limit_ms, const fs::path* download_target) {
  if (is_video_retalk_request(segment_request, job.job.provider_model)) {
    return fail("video sequence does not support VideoRetalk segments yet");
  }
  auto video = media_generation::resolve_video_generation_settings_with_override(settings, &segment_request);
  if (!video) return fail("video generation requires a configured video provider");
  const std::string model = job.job.provider_model.value_or(video->model);
  auto answer = run_video_generation_request_async(video->api_key, video->endpoint, model, segment_request);
  if (!answer) return fail(answer.error());

  const Json& candidate = media_generation::extract_first_media_result(*answer);
  if (const Json* inline_video = json_member(&candidate, "b64_json"); inline_video && inline_video->is_string()) {
    return video_segment_download(inline_video->get<std::string>(), std::nullopt, *answer, video->endpoint,
                                  download_target);
  }
  if (auto url = media_generation::extract_media_url(*answer)) {
    return video_segment_download(std::nullopt, *url, *answer, video->endpoint, download_target);
  }
  auto task = media_generation::extract_task_id_details(*answer);
  if (!task) return fail("视频片段任务创建失败：provider 未返回 taskId。");
  const auto status_url = media_generation::extract_status_url(*answer);
  const std::int64_t deadline = now_i64() + poll_limit_ms;
  while (true) {
    if (now_i64() > deadline) return fail("video sequence segment timed out while polling provider");
    // A shutdown ends the wait at once; the job is then left to lease recovery.
    if (!base::sleep_for(poll_interval)) return fail("video sequence polling stopped: the application is exiting");
    auto polled = poll_video_generation_once(video->endpoint, video->api_key, model, task->id, status_url);
    if (!polled) return fail(polled.error());
    if (auto* failed = std::get_if<VideoPollFailed>(&*polled)) return fail(failed->message);
    if (auto* ready = std::get_if<VideoPollReady>(&*polled)) {
      return video_segment_download(ready->inline_base64, ready->download_url, ready->response, video->endpoint,
                                    download_target);
    }
  }
}

Result<void> run_video_sequence_submit_worker(const state::AppHandle& app, const SharedRuntimeSlots& /*slots*/,
                                              const LoadedJob& job) {
  return run_video_sequence_body(app, job);
}

}  // namespace vantor::media_runtime
