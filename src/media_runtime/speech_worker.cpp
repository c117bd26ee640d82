#include "media_runtime/speech_worker.h"

#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>

#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/worker_frame.h"
#include "media_runtime/workers.h"
#include "state/app_state.h"
#include "voice_service/speech.h"

namespace vantor::media_runtime {

namespace {

// The member's text when it is a JSON string, else nothing.
std::optional<std::string> speech_result_text(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Json speech_result_value(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? Json(nullptr) : *found;
}

// The body of one speech job: one synthesis (the voice service stores the asset and
// rewrites the catalogue), then the artifact row and the completion.
Result<void> synthesize_job_speech(const state::AppHandle& app, const LoadedJob& job) {
  auto state = state_of(app);
  if (!state) return fail(state.error());
  auto request = speech_job_request(job);
  if (!request) return fail(request.error());
  auto spoken = voice_service::synthesize_speech_inner(**state, *request, true, "tts");
  if (!spoken) return fail(spoken.error());
  const Json& result = *spoken;
  const Json asset = speech_result_value(result, "asset");

  auto record = [&](SQLite::Database& connection, const LoadedJob& loaded) -> Result<void> {
    auto relative_path = speech_result_text(result, "relativePath");
    if (!relative_path) relative_path = speech_result_text(asset, "relativePath");
    auto absolute_path = speech_result_text(result, "path");
    if (!absolute_path) absolute_path = speech_result_text(asset, "absolutePath");
    const Json metadata = {{"asset", asset}, {"voiceId", speech_result_value(result, "voiceId")}};
    return insert_artifact_with_connection(connection, loaded.job.job_id, "audio", relative_path, absolute_path,
                                           speech_result_text(asset, "mimeType"), speech_result_text(asset, "previewUrl"),
                                           metadata);
  };
  auto completed = complete_job_under_lease(app, job, result, "Speech synthesis completed", result, record);
  if (!completed) return fail(completed.error());
  return {};
}

}  // namespace

Result<voice_service::SpeechRequest> speech_job_request(const LoadedJob& job) {
  auto request = voice_service::read_speech_request(job.job.request_json);
  if (!request) return fail(std::move(request.error()));
  // The job's model stands where the request's own "model" would: the TTS model and the
  // route the gateway resolves with.
  if (job.job.provider_model && !request->controls.model) {
    request->controls.model = *job.job.provider_model;
    request->gateway.model = *job.job.provider_model;
  }
  request->runtime_bypass = true;
  request->source = job.job.source;
  request->job_id = job.job.job_id;
  return request;
}

void run_audio_submit_worker(const state::AppHandle& app, LoadedJob job, SharedRuntimeSlots slots) {
  run_worker_frame(app, job, slots, "audio-submit", [&](StageLease&) { return synthesize_job_speech(app, job); });
}

}  // namespace vantor::media_runtime
