// src/media_runtime/speech_worker.h
//
// The speech submit worker: one text-to-speech call of the voice service per audio job,
// its file recorded as the job's "audio" artifact.
#pragma once

#include "base/json.h"
#include "media_runtime/job_records.h"

namespace vantor::media_runtime {

// The speech request of a job: a copy of its request with "runtimeBypass" true and
// "source" and "jobId" the job's, and "model" the job's provider model when the request
// names none, when that is an object; any other value unchanged.
Json speech_job_payload(const LoadedJob& job);

}  // namespace vantor::media_runtime
