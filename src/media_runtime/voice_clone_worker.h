// src/media_runtime/voice_clone_worker.h
//
// The voice clone submit worker: one clone call of the voice service per voice clone
// job, recorded in the job's events and result; a failure marks the owning subject's
// voice failed before the job is retried or ended.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "voice_service/requests.h"

namespace vantor::media_runtime {

// The clone request the job stored, read as the channels read it, with the job's id
// and, when it names no model, the job's provider model.
Result<voice_service::VoiceCloneRequest> voice_clone_job_request(const LoadedJob& job);

// The payload of the "voice_clone_request" event: model, target TTS model, owner,
// sample and the job's provider, each null when missing.
Json voice_clone_request_description(const voice_service::VoiceCloneRequest& request, const LoadedJob& job);

// The payload handed to the retry step and the failure log line: the stored request's
// models, the job's provider and the error.
Json voice_clone_failure_description(const voice_service::VoiceCloneRequest& request, const LoadedJob& job,
                                     const std::string& error);

}  // namespace vantor::media_runtime
