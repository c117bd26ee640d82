// src/media_runtime/audio_sequence_worker.h
//
// The worker of an "audio_sequence" job: each segment is synthesised in turn and
// recorded as an "audio_segment" artifact with the job's progress, its pauses become
// silence files, and everything is joined with ffmpeg into one file that becomes the
// job's "audio" artifact and a media asset. Runs on the blocking pool; the worker frame
// keeps the job's lease while it runs, and every job write is made under that lease.
// (`run_audio_sequence_submit_worker` is declared with the other workers.)
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

// The longest pause one segment may ask for, before or after it.
inline constexpr double kAudioSequenceMaxPauseSeconds = 10.0;

// The output format of the whole sequence from the request's "responseFormat",
// "response_format", "format" or "/audio_setting/format": "wav", "m4a", "ogg", "flac",
// else "mp3".
std::string resolve_audio_sequence_format(const Json& request);

// Deletes the job's "audio" and "audio_segment" artifact rows (under the worker's
// lease), then their files and the job's work folder.
Result<void> remove_existing_audio_sequence_artifacts(AppState& state, const LoadedJob& job);

}  // namespace vantor::media_runtime
