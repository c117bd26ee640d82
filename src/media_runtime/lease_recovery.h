// src/media_runtime/lease_recovery.h
//
// The dispatcher's two sweeps before it hands out work: video jobs past their
// time-out fail, and attempts whose worker lease ran out are failed or freed.
#pragma once

#include "base/result.h"
#include "state/app_handle.h"

namespace SQLite {
class Database;
}

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

// Fails active video jobs that have run longer than the video time-out.
Result<void> expire_timed_out_video_jobs(const shell::AppHandle& app, const AppState& state);

// Recovers attempts whose lease expired.
Result<void> clear_expired_leases(const shell::AppHandle& app, const AppState& state);

// The two sweeps on the caller's connection (the dispatcher's tick shares one).
Result<void> expire_timed_out_video_jobs_with_connection(SQLite::Database& db, const shell::AppHandle& app,
                                                         const AppState& state);
Result<void> clear_expired_leases_with_connection(SQLite::Database& db, const shell::AppHandle& app,
                                                  const AppState& state);

}  // namespace vantor::media_runtime
