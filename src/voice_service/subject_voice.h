#pragma once

// The voice a subject of the asset library owns: the JSON object in `SubjectRecord`
// `voice` (the subject voice record), with one mapping entry per TTS model under
// "voiceMappings" keyed by the model key. Binding, clone queueing and clone completion
// write it through one state patch; the voice list, speech synthesis and the clone
// pipeline read it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/subject_records.h"
#include "voice_service/requests.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::voice_service {

// Binds the request's voice to its subject ("voice.bindAsset requires ownerAssetId",
// "voice.bindAsset requires voiceId" without them). Answers
// {"ownerAssetId", "success": true, "voice": the applied patch}, or
// {"error": "资产不存在", "success": false} when no subject has that id.
Result<Json> bind_subject_voice(AppState& state, const VoiceBindRequest& request);

// Applies a patch to the subject's voice record: its members overwrite the record's;
// when it names a target model the mapping entry of that model is replaced by a copy
// of the patch with the voice id and the target model under all their keys; the
// record's "updatedAt" is set and "lastError" removed, the subject's `updatedAt` set,
// the subject catalogue files rewritten, then the same change made to the subject as
// the store holds it at that moment (so other edits of the subject are kept). Patches
// run one at a time. An id that no subject has changes nothing and is no error.
Result<void> patch_subject_voice_state(AppState& state, std::string_view subject_id, const Json& patch);

// Marks the subject's voice record as queued for a clone job: "status" "queued",
// "jobId", null voice ids, "updatedAt", and from the clone request "sampleFilePath"
// ("samplePath", else "sampleFilePath"), "sampleFileKey", "language" and, copied as they
// are, "model", "targetTtsModel", "target_tts_model", "ttsModel", "tts_model" (a named
// model also gets its mapping entry).
Result<void> patch_subject_voice_queued(AppState& state, std::string_view subject_id, std::string_view job_id,
                                        const VoiceCloneRequest& clone);

// Marks the subject's voice record as failed: "status" "failed", "lastError" the error,
// null voice ids and "updatedAt"; the mappings stay as they are. An id that no subject
// has changes nothing and is no error.
Result<void> patch_subject_voice_failure(AppState& state, std::string_view subject_id, std::string_view error);

// The subject's voice (the main record or one mapping entry) as a voice list item;
// nothing without a voice id or when the voice is not usable.
std::optional<Json> subject_voice_list_item(const store::SubjectRecord& subject, const Json& voice);

// The voice list items of the subjects for a requested model (blank: no filter), in
// store order: per subject its matching mapping entries in key order, then its main
// record when there is no filter, it matches, or it names no target model and the
// filter is a MiniMax TTS model (left out when its id was already collected).
std::vector<Json> subject_voice_items_for_model(const std::vector<store::SubjectRecord>& subjects,
                                                std::string_view requested_model);

// The subject's voice id for a TTS model: the first mapping entry matching the model
// decides (its id, or nothing when it has none, as for a queued clone); else the main
// record's id when it matches, or names no target model and the model is a MiniMax TTS
// model.
std::optional<std::string> subject_voice_id_for_tts_model(const store::SubjectRecord& subject, std::string_view model);

// The same for the subject with that id in the store (nothing when there is none); the
// subjects are loaded first.
Result<std::optional<std::string>> subject_voice_id_for_tts_model_state(AppState& state,
                                                                        std::string_view subject_id,
                                                                        std::string_view model);

// Whether a clone job still owns the subject's voice for the model: true for a blank
// job id; false for a missing subject or record; else the first mapping entry matching
// the model with a job id decides, else the main record (true when it targets another
// model).
Result<bool> subject_voice_job_matches_state(AppState& state, std::string_view subject_id, std::string_view job_id,
                                             std::string_view model);

// The target TTS model bound to a voice id in the subjects: per subject with a voice
// record, its mapping entries (key order) whose voice id is the id, then the record
// itself; the first with a target model gives it. A blank id gives nothing.
std::optional<std::string> tts_model_for_voice_id_from_subjects(const std::vector<store::SubjectRecord>& subjects,
                                                                std::string_view voice_id);

// The voice id of a record or mapping entry: "voiceId", else "voice_id".
std::optional<std::string> voice_record_id(const Json& voice);

}  // namespace vantor::voice_service
