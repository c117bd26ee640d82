// src/media_runtime/workers.h
//
// The media job workers, one per stage, started by the dispatcher for one leased job
// each. A worker receives the job as it was selected (before the lease changed its
// status), a handle that carries the application state, and the shared in-flight
// counters; it hands the job on through the transitions and returns its slot once
// when it ends. Each worker is defined in a file of its own (image_worker,
// speech_worker, voice_clone_worker, audio_sequence_worker, video_*_worker).
#pragma once

#include "base/result.h"
#include "media_runtime/job_records.h"
#include "media_runtime/runtime_slot.h"
#include "state/app_handle.h"

namespace vantor::media_runtime {

// Blocking-pool workers: each runs its whole stage, failure handling and slot return
// included, and never fails outward.
void run_image_submit_worker(const state::AppHandle& app, LoadedJob job, SharedRuntimeSlots slots);
void run_audio_submit_worker(const state::AppHandle& app, LoadedJob job, SharedRuntimeSlots slots);
void run_audio_sequence_submit_worker(const state::AppHandle& app, LoadedJob job, SharedRuntimeSlots slots);
void run_voice_clone_submit_worker(const state::AppHandle& app, LoadedJob job, SharedRuntimeSlots slots);

// Bodies of the video stages, run as asynchronous tasks by `spawn_worker`, which turns
// their error text into a failed job and a log line and returns the slot.
Result<void> run_video_submit_worker(const state::AppHandle& app, const LoadedJob& job);
Result<void> run_video_sequence_submit_worker(const state::AppHandle& app, const SharedRuntimeSlots& slots,
                                              const LoadedJob& job);
Result<void> run_video_poll_worker(const state::AppHandle& app, const LoadedJob& job);
Result<void> run_video_download_worker(const state::AppHandle& app, const LoadedJob& job);

}  // namespace vantor::media_runtime
