#include "media_runtime/sequence_progress.h"

#include <SQLiteCpp/Database.h>

#include "media_runtime/job_store.h"
#include "media_runtime/transitions.h"
#include "media_runtime/worker_frame.h"

namespace vantor::media_runtime {

std::optional<std::string> sequence_text_member(const Json& object, std::string_view key) {
  const Json* found = json_member(&object, key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Json sequence_member_or_null(const Json& object, std::string_view key) {
  const Json* found = json_member(&object, key);
  return found ? *found : Json(nullptr);
}

Result<void> record_sequence_segment(const state::AppHandle& app, AppState& state, const LoadedJob& job,
                                     const SequenceSegmentRecord& segment) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(std::move(db.error()));
  const std::string& job_id = job.job.job_id;
  auto recorded = with_stage_lease(**db, job, [&](SQLite::Database& connection) -> Result<void> {
    auto inserted = insert_artifact_with_connection(connection, job_id, segment.kind, segment.relative_path,
                                                    segment.absolute_path, segment.mime_type, segment.preview_url,
                                                    segment.metadata);
    if (!inserted) return inserted;
    auto updated = update_job_result_json(connection, job_id, segment.progress, false);
    if (!updated) return updated;
    return append_event_with_connection(connection, job_id, job.attempt.attempt_id, "segment_completed",
                                        segment.event_message, segment.event_payload);
  });
  if (!recorded) return recorded;
  db->reset();
  emit_job_updated(app, state, job_id);
  return {};
}

}  // namespace vantor::media_runtime
