// src/media_runtime/lease_recovery.h
//
// The dispatcher's sweeps before it hands out work: jobs held by a run of the program
// that is gone are taken back, video jobs past their time-out fail, and attempts whose
// worker lease ran out are failed or freed.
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

// Takes back the jobs whose lease names a run of the program that has ended (see
// lease_owner.h), at once rather than when the lease runs out: a waiting cancel ends
// the job cancelled; a poll or download runs again; a submit runs once more, and fails
// ("... interrupted twice ...") when it is cut off again; an image job that had stored
// images fails with them. Each job is settled in a transaction of its own and
// announced.
Result<void> release_gone_owner_leases(const state::AppHandle& app, const AppState& state);
Result<void> release_gone_owner_leases_with_connection(SQLite::Database& db, const state::AppHandle& app,
                                                       const AppState& state);

// Fails active video jobs that have run longer than the video time-out.
Result<void> expire_timed_out_video_jobs(const state::AppHandle& app, const AppState& state);

// Recovers attempts whose lease expired.
Result<void> clear_expired_leases(const state::AppHandle& app, const AppState& state);

// The two sweeps on the caller's connection (the dispatcher's tick shares one).
Result<void> expire_timed_out_video_jobs_with_connection(SQLite::Database& db, const state::AppHandle& app,
                                                         const AppState& state);
Result<void> clear_expired_leases_with_connection(SQLite::Database& db, const state::AppHandle& app,
                                                  const AppState& state);

}  // namespace vantor::media_runtime
