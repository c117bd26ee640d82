// src/media_runtime/lease_recovery.h
//
// The dispatcher's two sweeps before it hands out work: video jobs past their
// time-out fail, and attempts whose worker lease ran out are failed or freed.
#pragma once

#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

// Fails active video jobs that have run longer than the video time-out.
Result<void> expire_timed_out_video_jobs(const shell::AppHandle& app, const AppState& state);

// Recovers attempts whose lease expired.
Result<void> clear_expired_leases(const shell::AppHandle& app, const AppState& state);

}  // namespace vantor::media_runtime
