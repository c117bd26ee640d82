#include "media_runtime/voice_clone_worker.h"

#include <optional>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "base/text_helpers.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/worker_frame.h"
#include "media_runtime/workers.h"
#include "state/app_state.h"
#include "voice_service/subject_voice.h"
#include "voice_service/voice_clone.h"

namespace vantor::media_runtime {

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The request's model, else the job's provider model.
std::optional<std::string> clone_request_model(const voice_service::VoiceCloneRequest& request, const LoadedJob& job) {
  if (request.gateway.model && !is_blank(*request.gateway.model)) return std::string(trim_text(*request.gateway.model));
  return job.job.provider_model;
}

// The body of one clone job: the request event, the clone call with no connection
// open, then the completion; every write goes through the worker's lease.
Result<void> clone_job_voice(const state::AppHandle& app, const LoadedJob& job) {
  auto state = state_of(app);
  if (!state) return fail(state.error());
  auto request = voice_clone_job_request(job);
  if (!request) return fail(request.error());

  auto db = open_media_runtime_connection(**state);
  if (!db) return fail(db.error());
  auto reloaded = load_job_with_current_attempt(**db, job.job.job_id);
  if (!reloaded) return fail(reloaded.error());
  const std::optional<std::string> attempt_id =
      *reloaded ? std::optional<std::string>((*reloaded)->attempt.attempt_id) : std::nullopt;
  auto logged = with_stage_lease(**db, job, [&](SQLite::Database& connection) {
    return append_event_with_connection(connection, job.job.job_id, attempt_id, "voice_clone_request",
                                        "Voice clone request started", voice_clone_request_description(*request, job));
  });
  if (!logged) return fail(logged.error());
  db->reset();

  auto cloned = voice_service::clone_voice(&app, **state, *request);
  if (!cloned) return fail(cloned.error());
  auto completed = complete_job_under_lease(app, job, *cloned, "Voice clone completed", *cloned);
  if (!completed) return fail(completed.error());
  return {};
}

}  // namespace

Result<voice_service::VoiceCloneRequest> voice_clone_job_request(const LoadedJob& job) {
  auto request = voice_service::read_voice_clone_request(job.job.request_json);
  if (!request) return fail(std::move(request.error()));
  request->job_id = job.job.job_id;
  if (job.job.provider_model && !request->gateway.model) request->gateway.model = *job.job.provider_model;
  return request;
}

Json voice_clone_request_description(const voice_service::VoiceCloneRequest& request, const LoadedJob& job) {
  return Json{
      {"model", text_or_null(clone_request_model(request, job))},
      {"targetTtsModel", text_or_null(request.target_tts_model)},
      {"providerModel", text_or_null(job.job.provider_model)},
      {"providerKey", job.job.provider_key},
      {"ownerAssetId", text_or_null(request.owner_id)},
      {"sampleFileKey", text_or_null(request.sample_file_key)},
      {"samplePath", text_or_null(request.sample_path)},
  };
}

Json voice_clone_failure_description(const voice_service::VoiceCloneRequest& request, const LoadedJob& job,
                                     const std::string& error) {
  return Json{
      {"model", text_or_null(clone_request_model(request, job))},
      {"targetTtsModel", text_or_null(request.target_tts_model)},
      {"providerModel", text_or_null(job.job.provider_model)},
      {"providerKey", job.job.provider_key},
      {"upstreamError", error},
  };
}

void run_voice_clone_submit_worker(const state::AppHandle& app, LoadedJob job, SharedRuntimeSlots slots) {
  // Every failure, retried or not, marks the owning subject's voice failed first. A
  // stored request that cannot be read names no owner and none of its models.
  auto failure_payload = [&](const std::string& error) -> std::optional<Json> {
    auto read = voice_service::read_voice_clone_request(job.job.request_json);
    const voice_service::VoiceCloneRequest request = read ? std::move(*read) : voice_service::VoiceCloneRequest{};
    if (request.owner_id) {
      if (auto state = state_of(app)) (void)voice_service::patch_subject_voice_failure(**state, *request.owner_id, error);
    }
    return voice_clone_failure_description(request, job, error);
  };
  run_worker_frame(
      app, job, slots, "voice-clone-submit", [&](StageLease&) { return clone_job_voice(app, job); }, failure_payload);
}

}  // namespace vantor::media_runtime
