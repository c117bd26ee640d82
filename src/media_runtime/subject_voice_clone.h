// src/media_runtime/subject_voice_clone.h
//
// The automatic voice clone of a subject of the asset library. It queues a media job,
// so it lives here, above the voice service whose subject voice records it writes.
#pragma once

#include "base/result.h"
#include "state/app_handle_fwd.h"
#include "store/subject_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::media_runtime {

// Starts the automatic clone of a subject just created or updated: with a sample (its
// "voicePath", else its "videoPath", as stored), no voice id for the target TTS model
// (the configured clone model's, the configured TTS model as fallback) and a voice
// status that is missing, "queued" or "failed", submits one "voice_clone" media job
// {"ownerAssetId", "samplePath", "sampleSource" ("voice" or "video"), "name",
// "writeBack": true, "model", "targetTtsModel", "target_tts_model", "language" (the
// voice's, when given)} and marks the voice queued with the job id, "updatedAt" and
// "sampleFilePath". A refused submission marks the voice failed and is no error here.
// Errors: the gateway configuration's and the voice patch's.
Result<void> spawn_subject_voice_clone_if_needed(const state::AppHandle& app, AppState& state,
                                                 const store::SubjectRecord& subject);

}  // namespace vantor::media_runtime
