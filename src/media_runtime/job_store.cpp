#include "media_runtime/job_store.h"

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "workspace/workspace.h"

namespace vantor::media_runtime {

namespace {

constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS media_jobs (
  job_id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  source TEXT NOT NULL,
  priority TEXT NOT NULL,
  status TEXT NOT NULL,
  provider_key TEXT NOT NULL,
  provider_model TEXT,
  request_json TEXT NOT NULL,
  result_json TEXT,
  project_id TEXT,
  manuscript_path TEXT,
  video_project_path TEXT,
  owner_session_id TEXT,
  current_attempt_no INTEGER NOT NULL DEFAULT 1,
  cancel_reason TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  completed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_media_jobs_status_priority_created
  ON media_jobs (status, priority, created_at, job_id);
CREATE TABLE IF NOT EXISTS media_job_attempts (
  attempt_id TEXT PRIMARY KEY,
  job_id TEXT NOT NULL,
  attempt_no INTEGER NOT NULL,
  status TEXT NOT NULL,
  provider_task_id TEXT,
  provider_status_url TEXT,
  idempotency_key TEXT NOT NULL,
  lease_owner TEXT,
  lease_expires_at INTEGER,
  next_poll_at INTEGER,
  retry_not_before_at INTEGER,
  last_error TEXT,
  response_json TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(job_id, attempt_no)
);
CREATE INDEX IF NOT EXISTS idx_media_job_attempts_job_attempt
  ON media_job_attempts (job_id, attempt_no);
CREATE INDEX IF NOT EXISTS idx_media_job_attempts_due_poll
  ON media_job_attempts (next_poll_at, status, job_id);
CREATE TABLE IF NOT EXISTS media_job_artifacts (
  artifact_id TEXT PRIMARY KEY,
  job_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  relative_path TEXT,
  absolute_path TEXT,
  mime_type TEXT,
  preview_url TEXT,
  metadata_json TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_media_job_artifacts_job
  ON media_job_artifacts (job_id, created_at, artifact_id);
CREATE TABLE IF NOT EXISTS media_job_events (
  event_id TEXT PRIMARY KEY,
  job_id TEXT NOT NULL,
  attempt_id TEXT,
  event_type TEXT NOT NULL,
  message TEXT NOT NULL,
  payload_json TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_media_job_events_job_created
  ON media_job_events (job_id, created_at, event_id);
)sql";

bool media_jobs_has_column(SQLite::Database& db, std::string_view name) {
  SQLite::Statement columns(db, "PRAGMA table_info(media_jobs)");
  while (columns.executeStep()) {
    if (columns.getColumn(1).getString() == name) return true;
  }
  return false;
}

// Files made before archiving existed lack its two columns; adding them is safe to
// repeat on every opening.
void upgrade_media_jobs(SQLite::Database& db) {
  if (!media_jobs_has_column(db, "archived_at")) db.exec("ALTER TABLE media_jobs ADD COLUMN archived_at TEXT");
  if (!media_jobs_has_column(db, "archive_reason")) {
    db.exec("ALTER TABLE media_jobs ADD COLUMN archive_reason TEXT");
  }
  db.exec(
      "CREATE INDEX IF NOT EXISTS idx_media_jobs_archived_updated "
      "ON media_jobs (archived_at, updated_at, job_id)");
}

}  // namespace

Result<std::filesystem::path> media_runtime_root(const AppState& state) {
  auto workspace = workspace_root(state);
  if (!workspace) return fail(workspace.error());
  auto root = *workspace / ".vantor" / "media-runtime";
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return fail(error.message());
  return root;
}

Result<std::unique_ptr<SQLite::Database>> open_media_runtime_connection(const AppState& state) {
  auto root = media_runtime_root(state);
  if (!root) return fail(root.error());
  auto file = *root / "media_jobs.sqlite";
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return fail(error.message());
  try {
    auto db = std::make_unique<SQLite::Database>(
        file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
    sqlite3_extended_result_codes(db->getHandle(), 1);
    db->setBusyTimeout(5000);
    db->exec(kSchema);
    upgrade_media_jobs(*db);
    return db;
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

Result<void> ensure_media_runtime_ready(const AppState& state) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  return {};
}

}  // namespace vantor::media_runtime

// Row operations below are filled in with the records; until then they answer plainly.
namespace vantor::media_runtime {

bool is_final_media_job_status(std::string_view status) {
  return status == MediaJobStatus::kCompleted || status == MediaJobStatus::kFailed ||
         status == MediaJobStatus::kCancelled || status == MediaJobStatus::kDeadLettered;
}

Result<void> with_immediate_transaction(SQLite::Database&, const std::function<Result<void>(SQLite::Database&)>&) {
  return fail("not available");
}
Result<std::optional<LoadedJob>> load_job_with_current_attempt(SQLite::Database&, std::string_view) {
  return fail("not available");
}
Result<MediaJobRecord> row_to_job(SQLite::Statement&) { return fail("not available"); }
Result<std::vector<MediaJobArtifactRecord>> load_artifacts_for_job(SQLite::Database&, std::string_view) {
  return fail("not available");
}
Result<std::int64_t> artifact_count_for_job(SQLite::Database&, std::string_view) { return fail("not available"); }
Result<void> append_event_with_connection(SQLite::Database&, std::string_view, const std::optional<std::string>&,
                                          std::string_view, std::string_view, const std::optional<Json>&) {
  return fail("not available");
}
Result<void> insert_artifact_with_connection(SQLite::Database&, std::string_view, std::string_view,
                                             const std::optional<std::string>&, const std::optional<std::string>&,
                                             const std::optional<std::string>&, const std::optional<std::string>&,
                                             const std::optional<Json>&) {
  return fail("not available");
}
Result<std::string> json_to_text(const Json&) { return fail("not available"); }
std::optional<Json> parse_optional_json(const std::optional<std::string>&) { return std::nullopt; }

}  // namespace vantor::media_runtime
