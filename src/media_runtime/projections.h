// src/media_runtime/projections.h
//
// The JSON views of media jobs: the job projection (payload of
// "generation:job-updated" and answer of the job channels), artifact lists and job
// lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "media_runtime/job_requests.h"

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

// The same as its compact JSON text, as "generation:job-updated" sends it ("null" when
// there is no such job). The event goes out four times and more for every job, each
// carrying the job's request, result, artifacts and newest events: the stored JSON
// texts are copied into it as they are, not read into values and written out again.
// A row whose columns the value path would read otherwise (a type it refuses, JSON text
// it reads as nothing) gets the text of that value.
Result<std::string> job_projection_text_with_connection(SQLite::Database& db, std::string_view job_id);

// The same on a connection of its own.
Result<Json> get_media_job_projection(const AppState& state, std::string_view job_id);

// The job list answer for the list channel's request.
Result<Json> list_media_jobs(const AppState& state, const MediaJobListRequest& request);

// The artifact list answer of one job.
Result<Json> get_media_job_artifacts(const AppState& state, std::string_view job_id);

// Which jobs a list shows: jobs whose columns equal the given texts, archived jobs only
// when asked for, newest "updated_at" first (then "job_id" descending), at most `limit`.
struct MediaJobListQuery {
  std::vector<std::pair<std::string, std::string>> equal_columns;  // column name, value
  bool include_archived = false;
  std::int64_t limit = 0;
};

// A filter of a job list: the request's text and the column it must equal.
struct MediaJobListFilter {
  std::optional<std::string> MediaJobListRequest::*field;
  const char* column;
};

// The query a list request asks for: each filter its request gives; "limit" clamped to
// 1..`maximum_limit`, else `default_limit`.
MediaJobListQuery media_job_list_query(const MediaJobListRequest& request,
                                       const std::vector<MediaJobListFilter>& filters, std::int64_t maximum_limit,
                                       std::int64_t default_limit);

// The ids of the jobs `query` shows, in list order.
Result<std::vector<std::string>> select_media_job_ids(SQLite::Database& db, const MediaJobListQuery& query);

}  // namespace vantor::media_runtime
