#include "media_runtime/subject_voice_clone.h"

#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "media_runtime/submission.h"
#include "state/app_handle.h"
#include "voice_service/subject_voice.h"
#include "voice_service/voice_clone_support.h"
#include "voice_service/voice_config.h"

namespace vantor::media_runtime {

Result<void> spawn_subject_voice_clone_if_needed(const state::AppHandle& app, AppState& state,
                                                 const store::SubjectRecord& subject) {
  auto config = voice_service::resolve_voice_config(state, voice_service::VoiceGatewayFields{});
  if (!config) return fail(config.error());
  const std::string target = voice_service::clone_model_target_tts_model(config->clone_model, config->tts_model);

  const bool from_voice = subject.voice_path.has_value();
  if (!from_voice && !subject.video_path) return {};
  const std::string sample = from_voice ? *subject.voice_path : *subject.video_path;
  if (voice_service::subject_voice_id_for_tts_model(subject, target)) return {};
  const Json voice = subject.voice.value_or(Json());
  if (auto status = payload_string(voice, "status"); status && *status != "queued" && *status != "failed") return {};

  Json payload{{"ownerAssetId", subject.id},
               {"samplePath", sample},
               {"sampleSource", from_voice ? "voice" : "video"},
               {"name", subject.name},
               {"writeBack", true},
               {"model", config->clone_model},
               {"targetTtsModel", target},
               {"target_tts_model", target}};
  if (auto language = payload_string(voice, "language")) payload["language"] = *language;

  auto submitted = media_runtime::submit_media_job(app, state, "voice_clone", media_runtime::read_media_job_submission(payload));
  if (!submitted) {
    // The subject is saved all the same; its voice shows why no clone runs.
    (void)voice_service::patch_subject_voice_failure(state, subject.id, submitted.error().message());
    return {};
  }
  const Json* job_id = submitted->is_object() && submitted->contains("jobId") ? &submitted->at("jobId") : nullptr;
  Json patch{{"status", "queued"},
             {"jobId", job_id && job_id->is_string() ? *job_id : Json("")},
             {"updatedAt", now_iso()},
             {"sampleFilePath", sample}};
  return voice_service::patch_subject_voice_state(state, subject.id, patch);
}

}  // namespace vantor::media_runtime
