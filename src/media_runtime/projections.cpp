#include "media_runtime/projections.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "base/json_cursor.h"
#include "base/json_text.h"
#include "base/object_text.h"
#include "media_runtime/job_store.h"

namespace vantor::media_runtime {

namespace {

// A job projection carries only the newest events, however long the job's log is.
constexpr std::int64_t kRecentEventLimit = 12;

Json text_or_null(std::optional<std::string>&& text) { return text ? Json(std::move(*text)) : Json(nullptr); }

Json number_or_null(const std::optional<std::int64_t>& number) { return number ? Json(*number) : Json(nullptr); }

Json value_or_null(std::optional<Json>&& value) { return value ? std::move(*value) : Json(nullptr); }

// The builders take their records by value: a list moves the rows it just read into the
// view instead of copying them, and the public builders copy once.
Json attempt_to_json(MediaJobAttemptRecord attempt) {
  Json object = Json::object();
  object["attemptId"] = std::move(attempt.attempt_id);
  object["attemptNo"] = attempt.attempt_no;
  object["createdAt"] = std::move(attempt.created_at);
  object["idempotencyKey"] = std::move(attempt.idempotency_key);
  object["lastError"] = text_or_null(std::move(attempt.last_error));
  object["leaseExpiresAt"] = number_or_null(attempt.lease_expires_at);
  object["leaseOwner"] = text_or_null(std::move(attempt.lease_owner));
  object["nextPollAt"] = number_or_null(attempt.next_poll_at);
  object["providerStatusUrl"] = text_or_null(std::move(attempt.provider_status_url));
  object["providerTaskId"] = text_or_null(std::move(attempt.provider_task_id));
  object["response"] = value_or_null(std::move(attempt.response_json));
  object["retryNotBeforeAt"] = number_or_null(attempt.retry_not_before_at);
  object["status"] = std::move(attempt.status);
  object["updatedAt"] = std::move(attempt.updated_at);
  return object;
}

Json artifact_to_json(MediaJobArtifactRecord artifact) {
  Json object = Json::object();
  object["absolutePath"] = text_or_null(std::move(artifact.absolute_path));
  object["artifactId"] = std::move(artifact.artifact_id);
  object["createdAt"] = std::move(artifact.created_at);
  object["jobId"] = std::move(artifact.job_id);
  object["kind"] = std::move(artifact.kind);
  // Metadata is left out, never written as null, when there is none.
  if (artifact.metadata_json) object["metadata"] = std::move(*artifact.metadata_json);
  object["mimeType"] = text_or_null(std::move(artifact.mime_type));
  object["previewUrl"] = text_or_null(std::move(artifact.preview_url));
  object["relativePath"] = text_or_null(std::move(artifact.relative_path));
  return object;
}

Json artifact_list_json(std::vector<MediaJobArtifactRecord> artifacts) {
  Json items = Json::array();
  items.get_ref<Json::array_t&>().reserve(artifacts.size());
  for (auto& artifact : artifacts) items.push_back(artifact_to_json(std::move(artifact)));
  return items;
}

Json projection_json(MediaJobRecord job, MediaJobAttemptRecord attempt, std::vector<MediaJobArtifactRecord> artifacts,
                     std::vector<Json> recent_events) {
  Json object = Json::object();
  object["archiveReason"] = text_or_null(std::move(job.archive_reason));
  object["archivedAt"] = text_or_null(std::move(job.archived_at));
  object["artifacts"] = artifact_list_json(std::move(artifacts));
  object["attempt"] = attempt_to_json(std::move(attempt));
  object["cancelReason"] = text_or_null(std::move(job.cancel_reason));
  object["completedAt"] = text_or_null(std::move(job.completed_at));
  object["createdAt"] = std::move(job.created_at);
  object["jobId"] = std::move(job.job_id);
  object["kind"] = std::move(job.kind);
  object["manuscriptPath"] = text_or_null(std::move(job.manuscript_path));
  object["ownerSessionId"] = text_or_null(std::move(job.owner_session_id));
  object["priority"] = std::move(job.priority);
  object["projectId"] = text_or_null(std::move(job.project_id));
  object["providerKey"] = std::move(job.provider_key);
  object["providerModel"] = text_or_null(std::move(job.provider_model));
  object["recentEvents"] = Json::array_t(std::make_move_iterator(recent_events.begin()),
                                         std::make_move_iterator(recent_events.end()));
  object["request"] = std::move(job.request_json);
  object["result"] = value_or_null(std::move(job.result_json));
  object["source"] = std::move(job.source);
  object["status"] = std::move(job.status);
  object["updatedAt"] = std::move(job.updated_at);
  object["videoProjectPath"] = text_or_null(std::move(job.video_project_path));
  return object;
}

// The reads of job projections on one connection, statements kept prepared across the
// jobs of a list.
class MediaJobProjectionReader {
 public:
  explicit MediaJobProjectionReader(SQLite::Database& db) : db_(db), rows_(db) {}

  Result<Json> projection(std::string_view job_id) {
    auto loaded = rows_.load(job_id);
    if (!loaded) return fail(loaded.error());
    if (!*loaded) return Json(nullptr);
    auto artifacts = rows_.artifacts(job_id);
    if (!artifacts) return fail(artifacts.error());
    auto events = recent_events(job_id);
    if (!events) return fail(events.error());
    return projection_json(std::move((*loaded)->job), std::move((*loaded)->attempt), std::move(*artifacts),
                           std::move(*events));
  }

 private:
  Result<std::vector<Json>> recent_events(std::string_view job_id) {
    try {
      KeptStatement recent(db_,
                           "SELECT event_type, message, payload_json, created_at FROM media_job_events WHERE job_id = ?1 "
                           "ORDER BY created_at DESC, event_id DESC LIMIT ?2");
      SQLite::Statement& rows = *recent;
      rows.bind(1, std::string(job_id));
      rows.bind(2, kRecentEventLimit);
      std::vector<Json> events;
      while (rows.executeStep()) {
        auto payload = rows.getColumn(2);
        Json event = Json::object();
        event["createdAt"] = rows.getColumn(3).getString();
        event["eventType"] = rows.getColumn(0).getString();
        event["message"] = rows.getColumn(1).getString();
        event["payload"] = value_or_null(
            parse_optional_json(payload.isNull() ? std::nullopt : std::optional<std::string>(payload.getString())));
        events.push_back(std::move(event));
      }
      return events;
    } catch (const std::exception& failure) {
      return fail(failure.what());
    }
  }

  SQLite::Database& db_;
  MediaJobRowReader rows_;
};

// A stored JSON column's text that the projection's text can take as it stands: one
// well-formed value, so that reading the event gives what reading the column gives.
// Reading refuses nesting at 128 levels; a text with that many brackets (counted
// generously, those inside strings too) is left to the value path.
bool spliceable_json(std::string_view text) {
  constexpr std::ptrdiff_t kBracketLimit = 120;
  if (std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; }) >= kBracketLimit) {
    return false;
  }
  JsonCursor cursor(text);
  return cursor.skip_value() && cursor.expect_end();
}

bool is_null_text(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text.substr(first, 4) == "null";
}

// Copies the columns of one row into an object's text as the value path reads them.
// Any column the value path would not take as it stands (a type it refuses, JSON text
// it reads as nothing) marks the row `odd`, and the caller leaves the whole projection
// to the value path, which decides it as it always has.
class RowText {
 public:
  explicit RowText(SQLite::Statement& row) : row_(row) {}

  bool odd() const { return odd_; }

  void text(ObjectText& out, std::string_view key, const char* column) {
    const SQLite::Column value = row_.getColumn(column);
    if (!value.isText()) {
      odd_ = true;
      return;
    }
    out.text(key, view(value));
  }
  void optional_text(ObjectText& out, std::string_view key, const char* column) {
    const SQLite::Column value = row_.getColumn(column);
    if (value.isNull()) {
      out.written(key, "null");
    } else if (value.isText()) {
      out.text(key, view(value));
    } else {
      odd_ = true;
    }
  }
  void integer(ObjectText& out, std::string_view key, const char* column) {
    const SQLite::Column value = row_.getColumn(column);
    if (!value.isInteger()) {
      odd_ = true;
      return;
    }
    out.integer(key, value.getInt64());
  }
  void optional_integer(ObjectText& out, std::string_view key, const char* column) {
    const SQLite::Column value = row_.getColumn(column);
    if (value.isNull()) {
      out.written(key, "null");
    } else if (value.isInteger()) {
      out.integer(key, value.getInt64());
    } else {
      odd_ = true;
    }
  }
  // A JSON column; NULL reads as null unless `required`.
  void json(ObjectText& out, std::string_view key, const char* column, bool required = false) {
    const SQLite::Column value = row_.getColumn(column);
    if (value.isNull() && !required) {
      out.written(key, "null");
      return;
    }
    if (!value.isText() || !spliceable_json(view(value))) {
      odd_ = true;
      return;
    }
    out.written(key, view(value));
  }
  // The artifact's metadata, left out when there is none.
  void metadata(ObjectText& out, std::string_view key, const char* column) {
    const SQLite::Column value = row_.getColumn(column);
    if (value.isNull()) return;
    if (!value.isText() || !spliceable_json(view(value)) || is_null_text(view(value))) {
      odd_ = true;
      return;
    }
    out.written(key, view(value));
  }

 private:
  static std::string_view view(const SQLite::Column& value) {
    return {value.getText(), static_cast<std::size_t>(value.getBytes())};
  }

  SQLite::Statement& row_;
  bool odd_ = false;
};

// The projection's text read straight from the rows, the stored JSON texts copied as they
// are, keys in the order the value's text sorts them. Nothing when a row is odd (see
// `RowText`) or the job is gone; the value path answers both.
std::optional<std::string> projection_text_of_plain_rows(SQLite::Database& db, std::string_view job_id) {
  std::string out;
  out.reserve(4096);
  KeptStatement job_row(db, "SELECT * FROM media_jobs WHERE job_id = ?1");
  job_row->bind(1, std::string(job_id));
  if (!job_row->executeStep()) return std::nullopt;
  const SQLite::Column attempt_no = job_row->getColumn("current_attempt_no");
  if (!attempt_no.isInteger()) return std::nullopt;
  KeptStatement attempt_row(db, "SELECT * FROM media_job_attempts WHERE job_id = ?1 AND attempt_no = ?2");
  attempt_row->bind(1, std::string(job_id));
  attempt_row->bind(2, attempt_no.getInt64());
  if (!attempt_row->executeStep()) return std::nullopt;

  RowText job(*job_row);
  {
    ObjectText object(out);
    job.optional_text(object, "archiveReason", "archive_reason");
    job.optional_text(object, "archivedAt", "archived_at");
    {
      object.key("artifacts") += '[';
      KeptStatement rows(db,
                         "SELECT * FROM media_job_artifacts WHERE job_id = ?1 ORDER BY created_at ASC, artifact_id ASC");
      rows->bind(1, std::string(job_id));
      bool first = true;
      while (rows->executeStep()) {
        if (!first) out += ',';
        first = false;
        RowText artifact(*rows);
        {
          ObjectText item(out);
          artifact.optional_text(item, "absolutePath", "absolute_path");
          artifact.text(item, "artifactId", "artifact_id");
          artifact.text(item, "createdAt", "created_at");
          artifact.text(item, "jobId", "job_id");
          artifact.text(item, "kind", "kind");
          artifact.metadata(item, "metadata", "metadata_json");
          artifact.optional_text(item, "mimeType", "mime_type");
          artifact.optional_text(item, "previewUrl", "preview_url");
          artifact.optional_text(item, "relativePath", "relative_path");
        }
        if (artifact.odd()) return std::nullopt;
      }
      out += ']';
    }
    object.key("attempt");
    RowText attempt(*attempt_row);
    {
      ObjectText item(out);
      attempt.text(item, "attemptId", "attempt_id");
      attempt.integer(item, "attemptNo", "attempt_no");
      attempt.text(item, "createdAt", "created_at");
      attempt.text(item, "idempotencyKey", "idempotency_key");
      attempt.optional_text(item, "lastError", "last_error");
      attempt.optional_integer(item, "leaseExpiresAt", "lease_expires_at");
      attempt.optional_text(item, "leaseOwner", "lease_owner");
      attempt.optional_integer(item, "nextPollAt", "next_poll_at");
      attempt.optional_text(item, "providerStatusUrl", "provider_status_url");
      attempt.optional_text(item, "providerTaskId", "provider_task_id");
      attempt.json(item, "response", "response_json");
      attempt.optional_integer(item, "retryNotBeforeAt", "retry_not_before_at");
      attempt.text(item, "status", "status");
      attempt.text(item, "updatedAt", "updated_at");
    }
    // The value path reads the attempt's job id too, and refuses a row where it is no text.
    if (attempt.odd() || !attempt_row->getColumn("job_id").isText()) return std::nullopt;
    job.optional_text(object, "cancelReason", "cancel_reason");
    job.optional_text(object, "completedAt", "completed_at");
    job.text(object, "createdAt", "created_at");
    job.text(object, "jobId", "job_id");
    job.text(object, "kind", "kind");
    job.optional_text(object, "manuscriptPath", "manuscript_path");
    job.optional_text(object, "ownerSessionId", "owner_session_id");
    job.text(object, "priority", "priority");
    job.optional_text(object, "projectId", "project_id");
    job.text(object, "providerKey", "provider_key");
    job.optional_text(object, "providerModel", "provider_model");
    {
      object.key("recentEvents") += '[';
      KeptStatement rows(db,
                         "SELECT event_type, message, payload_json, created_at FROM media_job_events WHERE job_id = ?1 "
                         "ORDER BY created_at DESC, event_id DESC LIMIT ?2");
      rows->bind(1, std::string(job_id));
      rows->bind(2, kRecentEventLimit);
      bool first = true;
      while (rows->executeStep()) {
        if (!first) out += ',';
        first = false;
        RowText event(*rows);
        {
          ObjectText item(out);
          event.text(item, "createdAt", "created_at");
          event.text(item, "eventType", "event_type");
          event.text(item, "message", "message");
          event.json(item, "payload", "payload_json");
        }
        if (event.odd()) return std::nullopt;
      }
      out += ']';
    }
    job.json(object, "request", "request_json", true);
    job.json(object, "result", "result_json");
    job.text(object, "source", "source");
    job.text(object, "status", "status");
    job.text(object, "updatedAt", "updated_at");
    job.optional_text(object, "videoProjectPath", "video_project_path");
  }
  if (job.odd()) return std::nullopt;
  return out;
}

}  // namespace

Json job_projection(const MediaJobRecord& job, const MediaJobAttemptRecord& attempt,
                    const std::vector<MediaJobArtifactRecord>& artifacts, const std::vector<Json>& recent_events) {
  return projection_json(job, attempt, artifacts, recent_events);
}

Json artifacts_to_json(const std::vector<MediaJobArtifactRecord>& artifacts) { return artifact_list_json(artifacts); }

Result<Json> get_job_projection_with_connection(SQLite::Database& db, std::string_view job_id) {
  return MediaJobProjectionReader(db).projection(job_id);
}

Result<std::string> job_projection_text_with_connection(SQLite::Database& db, std::string_view job_id) {
  try {
    if (auto text = projection_text_of_plain_rows(db, job_id)) return std::move(*text);
  } catch (const std::exception&) {
    // The value path reads the rows again and says what failed.
  }
  auto projection = get_job_projection_with_connection(db, job_id);
  if (!projection) return fail(projection.error());
  // As a shell writes a value it is given: malformed UTF-8 replaced, never thrown on.
  std::string text;
  append_json_text(text, *projection);
  return text;
}

Result<Json> get_media_job_projection(const AppState& state, std::string_view job_id) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  return get_job_projection_with_connection(**db, job_id);
}

MediaJobListQuery media_job_list_query(const MediaJobListRequest& request,
                                       const std::vector<MediaJobListFilter>& filters, std::int64_t maximum_limit,
                                       std::int64_t default_limit) {
  MediaJobListQuery query;
  for (const auto& filter : filters) {
    if (const auto& value = request.*(filter.field)) query.equal_columns.emplace_back(filter.column, *value);
  }
  query.include_archived = request.include_archived;
  query.limit = request.limit ? std::clamp<std::int64_t>(*request.limit, 1, maximum_limit) : default_limit;
  return query;
}

Result<std::vector<std::string>> select_media_job_ids(SQLite::Database& db, const MediaJobListQuery& query) {
  // Only the conditions asked for are written, so the unfiltered list walks the
  // (archived_at, updated_at, job_id) index instead of sorting the table. Column names
  // come from the callers' fixed filter tables; every value is a bound parameter.
  std::string sql = "SELECT job_id FROM media_jobs WHERE 1";
  int parameter = 0;
  for (const auto& [column, value] : query.equal_columns) {
    sql += " AND " + column + " = ?" + std::to_string(++parameter);
  }
  if (!query.include_archived) sql += " AND archived_at IS NULL";
  sql += " ORDER BY updated_at DESC, job_id DESC LIMIT ?" + std::to_string(++parameter);
  try {
    SQLite::Statement select(db, sql);
    parameter = 0;
    for (const auto& [column, value] : query.equal_columns) select.bind(++parameter, value);
    select.bind(++parameter, query.limit);
    std::vector<std::string> ids;
    while (select.executeStep()) ids.push_back(select.getColumn(0).getString());
    return ids;
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

Result<Json> list_media_jobs(const AppState& state, const MediaJobListRequest& request) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  static const std::vector<MediaJobListFilter> kFilters{
      {&MediaJobListRequest::kind, "kind"},
      {&MediaJobListRequest::status, "status"},
      {&MediaJobListRequest::source, "source"},
      {&MediaJobListRequest::manuscript_path, "manuscript_path"},
      {&MediaJobListRequest::video_project_path, "video_project_path"},
      {&MediaJobListRequest::owner_session_id, "owner_session_id"},
  };
  auto ids = select_media_job_ids(**db, media_job_list_query(request, kFilters, 300, 100));
  if (!ids) return fail(ids.error());
  MediaJobProjectionReader reader(**db);
  Json items = Json::array();
  for (const auto& job_id : *ids) {
    auto projection = reader.projection(job_id);
    if (!projection) return fail(projection.error());
    items.push_back(std::move(*projection));
  }
  return Json{{"items", std::move(items)}, {"success", true}};
}

Result<Json> get_media_job_artifacts(const AppState& state, std::string_view job_id) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  auto artifacts = load_artifacts_for_job(**db, job_id);
  if (!artifacts) return fail(artifacts.error());
  return Json{{"items", artifact_list_json(std::move(*artifacts))}, {"jobId", std::string(job_id)}, {"success", true}};
}

}  // namespace vantor::media_runtime
