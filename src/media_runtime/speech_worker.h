// src/media_runtime/speech_worker.h
//
// The speech submit worker: one text-to-speech call of the voice service per audio job,
// its file recorded as the job's "audio" artifact.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "voice_service/requests.h"

namespace vantor::media_runtime {

// The speech request a speech or speech sequence job stored, read as the channels read
// it, to be spoken directly with the job's source and id, and the job's provider model
// when the request names none.
Result<voice_service::SpeechRequest> speech_job_request(const LoadedJob& job);

}  // namespace vantor::media_runtime
