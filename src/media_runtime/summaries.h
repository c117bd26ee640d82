// src/media_runtime/summaries.h
//
// Light read-only views of the media job database: one flat summary per job for the
// front end's job lists, and the load report of the dispatcher (jobs by kind and
// status, due video polls, leased jobs and the in-flight limits).
#pragma once

#include <cstdint>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "media_runtime/job_requests.h"

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

// The summary of one job: its columns, a display title, a prompt excerpt of at most 96
// characters and one line of state text ("latestText").
Json media_job_summary(const MediaJobRecord& job, const MediaJobAttemptRecord& attempt, std::int64_t artifact_count);

// The summary list answer for the list channel's request: filters kind, status, source
// and owner session, archived jobs when asked, and the limit (1..200, else 50).
Result<Json> list_media_job_summaries(const AppState& state, const MediaJobListRequest& request);

// The load report: "byKindStatus", "dueVideoPolls", "leasedJobs" and "limits".
Result<Json> media_runtime_pressure_snapshot(const AppState& state);

}  // namespace vantor::media_runtime
