// src/media_runtime/dispatcher.h
//
// The media-generation dispatcher: one background task per process that wakes every
// 350 ms and moves due media jobs to their workers.
#pragma once

#include <chrono>

#include "base/result.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

inline constexpr std::chrono::milliseconds kDispatcherTickPeriod{350};

// Opens the job database (creating it when missing) and, under the lock of
// `state.media_generation_runtime`, starts the dispatcher unless it already runs. True
// when this call started it, false when it was running; the database's error text, or
// "media generation runtime lock is poisoned".
Result<bool> ensure_media_generation_runtime_running(const shell::AppHandle& app, AppState& state);

// The exit step: takes the runtime out of its slot, sets its stop flag and aborts the
// dispatcher. A broken slot lock leaves the slot as it is; an empty slot does nothing.
void stop_media_generation_runtime(AppState& state);

}  // namespace vantor::media_runtime
