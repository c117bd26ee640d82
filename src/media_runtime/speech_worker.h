// src/media_runtime/speech_worker.h
//
// The speech submit worker: one text-to-speech call of the voice service per audio job,
// its file recorded as the job's "audio" artifact.
#pragma once

#include "base/json.h"
#include "media_runtime/job_records.h"

namespace vantor::media_runtime {

// What a speech or voice clone job hands to the voice service: when its request is an
// object, a copy with "runtimeBypass" true, "source" and "jobId" the job's, and "model"
// the job's provider model when the request names none; any other value unchanged.
Json voice_job_payload(const LoadedJob& job);

}  // namespace vantor::media_runtime
