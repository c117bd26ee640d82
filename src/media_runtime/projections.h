// src/media_runtime/projections.h
//
// The JSON views of media jobs: the job projection (payload of
// "generation:job-updated" and answer of the job channels), artifact lists and job
// lists.
#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"

namespace SQLite {
class Database;
}

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

// The projection of loaded records; `recent_events` go into "recentEvents" as given.
Json job_projection(const MediaJobRecord& job, const MediaJobAttemptRecord& attempt,
                    const std::vector<MediaJobArtifactRecord>& artifacts, const std::vector<Json>& recent_events);

// One artifact object per record, in order.
Json artifacts_to_json(const std::vector<MediaJobArtifactRecord>& artifacts);

// The job's projection on the caller's connection; JSON null when there is no such job.
Result<Json> get_job_projection_with_connection(SQLite::Database& db, std::string_view job_id);

// The same on a connection of its own.
Result<Json> get_media_job_projection(const AppState& state, std::string_view job_id);

// The job list answer for the list channel's payload.
Result<Json> list_media_jobs(const AppState& state, const Json& payload);

// The artifact list answer of one job.
Result<Json> get_media_job_artifacts(const AppState& state, std::string_view job_id);

}  // namespace vantor::media_runtime
