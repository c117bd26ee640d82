#include "media_runtime/summaries.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "media_runtime/dispatcher.h"
#include "media_runtime/job_store.h"
#include "media_runtime/projections.h"
#include "media_runtime/runtime_slot.h"

namespace vantor::media_runtime {

namespace {

constexpr std::size_t kSummaryExcerptChars = 96;

Json summary_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The value when it is a JSON integer of 0 or more.
std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

// How many images the request plans: its "imagePlanItems" when that is an array, else
// its "count".
std::optional<std::uint64_t> planned_image_count(const Json& request) {
  const Json* plan = json_member(&request, "imagePlanItems");
  if (plan && plan->is_array()) return plan->size();
  return non_negative_integer(json_member(&request, "count"));
}

std::string summary_title(const MediaJobRecord& job) {
  const Json* title = json_member(&job.request_json, "title");
  if (title && title->is_string()) {
    auto trimmed = trim_text(title->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (job.kind == MediaJobKind::kImage) {
    const auto images = planned_image_count(job.request_json).value_or(1);
    return images > 1 ? "图片生成 · " + std::to_string(images) + " 张" : "图片生成";
  }
  if (job.kind == MediaJobKind::kVideo) return "视频生成";
  return "媒体生成";
}

std::string summary_excerpt(const MediaJobRecord& job, const std::string& title) {
  const Json* prompt = json_member(&job.request_json, "prompt");
  if (!prompt || !prompt->is_string()) prompt = json_member(&job.request_json, "compiledPrompt");
  if (!prompt || !prompt->is_string()) return title;
  auto trimmed = trim_text(prompt->get_ref<const std::string&>());
  if (trimmed.empty()) return title;
  return std::string(take_chars(trimmed, kSummaryExcerptChars));
}

const Json* result_progress(const MediaJobRecord& job, std::string_view key) {
  if (!job.result_json) return nullptr;
  return json_member(json_member(&*job.result_json, "progress"), key);
}

// "已生成 c/e 张" while an image job has some but not all of its images.
std::optional<std::string> image_progress_line(const MediaJobRecord& job, std::int64_t artifact_count) {
  if (job.kind != MediaJobKind::kImage) return std::nullopt;
  const std::uint64_t completed = non_negative_integer(result_progress(job, "completedImages"))
                                      .value_or(static_cast<std::uint64_t>(std::max<std::int64_t>(artifact_count, 0)));
  auto expected = non_negative_integer(result_progress(job, "expectedImages"));
  if (!expected) expected = planned_image_count(job.request_json);
  if (!expected) expected = completed > 0 ? completed : 1;
  if (completed == 0 || completed >= *expected) return std::nullopt;
  return "已生成 " + std::to_string(completed) + "/" + std::to_string(*expected) + " 张";
}

std::string status_label(std::string_view status) {
  struct Label {
    const char* status;
    const char* label;
  };
  static constexpr Label kLabels[] = {
      {MediaJobStatus::kQueued, "等待执行"},        {MediaJobStatus::kSubmitting, "提交中"},
      {MediaJobStatus::kPolling, "轮询中"},         {MediaJobStatus::kDownloading, "下载中"},
      {MediaJobStatus::kCompleted, "已完成"},       {MediaJobStatus::kCancelled, "已取消"},
      {MediaJobStatus::kFailed, "执行失败"},        {MediaJobStatus::kCancelRequested, "等待取消"},
  };
  for (const auto& [known, label] : kLabels) {
    if (status == known) return label;
  }
  return "处理中";
}

std::string latest_text(const MediaJobRecord& job, const MediaJobAttemptRecord& attempt, std::int64_t artifact_count) {
  if (attempt.last_error) return *attempt.last_error;
  if (auto progress = image_progress_line(job, artifact_count)) return *progress;
  if (job.result_json) {
    const Json* error = json_member(&*job.result_json, "error");
    if (error && error->is_string()) return error->get<std::string>();
  }
  return status_label(job.status);
}

std::int64_t count_of(SQLite::Statement& statement) {
  statement.executeStep();
  return statement.getColumn(0).getInt64();
}

// The join of each job with its current attempt, the rows both counts of the snapshot
// look at.
constexpr const char* kJobsWithCurrentAttempt =
    "SELECT count(*) FROM media_jobs j JOIN media_job_attempts a "
    "ON a.job_id = j.job_id AND a.attempt_no = j.current_attempt_no WHERE j.archived_at IS NULL";

}  // namespace

Json media_job_summary(const MediaJobRecord& job, const MediaJobAttemptRecord& attempt, std::int64_t artifact_count) {
  std::string title = summary_title(job);
  Json summary = Json::object();
  summary["archiveReason"] = summary_text_or_null(job.archive_reason);
  summary["archivedAt"] = summary_text_or_null(job.archived_at);
  summary["artifactCount"] = std::max<std::int64_t>(artifact_count, 0);
  summary["attemptNo"] = attempt.attempt_no;
  summary["attemptStatus"] = attempt.status;
  summary["cancelReason"] = summary_text_or_null(job.cancel_reason);
  summary["completedAt"] = summary_text_or_null(job.completed_at);
  summary["createdAt"] = job.created_at;
  summary["error"] = summary_text_or_null(attempt.last_error);
  summary["id"] = job.job_id;
  summary["jobId"] = job.job_id;
  summary["kind"] = job.kind;
  summary["latestText"] = latest_text(job, attempt, artifact_count);
  summary["manuscriptPath"] = summary_text_or_null(job.manuscript_path);
  summary["ownerSessionId"] = summary_text_or_null(job.owner_session_id);
  summary["priority"] = job.priority;
  summary["projectId"] = summary_text_or_null(job.project_id);
  summary["providerKey"] = job.provider_key;
  summary["providerModel"] = summary_text_or_null(job.provider_model);
  summary["source"] = job.source;
  summary["status"] = job.status;
  summary["summary"] = summary_excerpt(job, title);
  summary["title"] = std::move(title);
  summary["updatedAt"] = job.updated_at;
  summary["videoProjectPath"] = summary_text_or_null(job.video_project_path);
  return summary;
}

Result<Json> list_media_job_summaries(const AppState& state, const MediaJobListRequest& request) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  static const std::vector<MediaJobListFilter> kFilters{
      {&MediaJobListRequest::kind, "kind"},
      {&MediaJobListRequest::status, "status"},
      {&MediaJobListRequest::source, "source"},
      {&MediaJobListRequest::owner_session_id, "owner_session_id"},
  };
  auto ids = select_media_job_ids(**db, media_job_list_query(request, kFilters, 200, 50));
  if (!ids) return fail(ids.error());
  MediaJobRowReader rows(**db);
  Json items = Json::array();
  for (const auto& job_id : *ids) {
    auto loaded = rows.load(job_id);
    if (!loaded) return fail(loaded.error());
    // A job gone since the id query is left out.
    if (!*loaded) continue;
    auto artifact_count = rows.artifact_count(job_id);
    if (!artifact_count) return fail(artifact_count.error());
    items.push_back(media_job_summary((*loaded)->job, (*loaded)->attempt, *artifact_count));
  }
  return Json{{"items", std::move(items)}, {"success", true}};
}

Result<Json> media_runtime_pressure_snapshot(const AppState& state) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  try {
    Json by_kind_status = Json::array();
    SQLite::Statement groups(**db,
                             "SELECT kind, status, count(*) FROM media_jobs WHERE archived_at IS NULL "
                             "GROUP BY kind, status ORDER BY kind ASC, status ASC");
    while (groups.executeStep()) {
      by_kind_status.push_back(Json{{"count", groups.getColumn(2).getInt64()},
                                    {"kind", groups.getColumn(0).getString()},
                                    {"status", groups.getColumn(1).getString()}});
    }

    const std::int64_t now = now_i64();
    SQLite::Statement due_polls(**db, std::string(kJobsWithCurrentAttempt) +
                                          " AND j.kind = ?1 AND j.status = ?2"
                                          " AND coalesce(a.next_poll_at, 0) <= ?3"
                                          " AND coalesce(a.retry_not_before_at, 0) <= ?3"
                                          " AND coalesce(a.lease_expires_at, 0) <= ?3");
    due_polls.bind(1, MediaJobKind::kVideo);
    due_polls.bind(2, MediaJobStatus::kPolling);
    due_polls.bind(3, now);
    SQLite::Statement leased(**db, std::string(kJobsWithCurrentAttempt) + " AND coalesce(a.lease_expires_at, 0) > ?1");
    leased.bind(1, now);

    Json limits = Json::object();
    limits["dispatchTickMs"] = kDispatcherTickPeriod.count();
    limits["imageSubmitPerProvider"] = kImageSubmitPerProvider;
    limits["videoDownloadPerProvider"] = kVideoDownloadPerProvider;
    limits["videoPollGlobal"] = kVideoPollGlobal;
    limits["videoSubmitPerProvider"] = kVideoSubmitPerProvider;

    Json snapshot = Json::object();
    snapshot["byKindStatus"] = std::move(by_kind_status);
    snapshot["dueVideoPolls"] = count_of(due_polls);
    snapshot["leasedJobs"] = count_of(leased);
    snapshot["limits"] = std::move(limits);
    return snapshot;
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

}  // namespace vantor::media_runtime
