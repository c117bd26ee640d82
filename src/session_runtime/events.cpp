/*
 * Builds checkpoint records for the store, each carrying the lineage found in the session's
 * metadata at that moment. The append looks the lineage up first and then adds the finished record
 * at the end of the store's list. It changes only the store value passed in, so saving is up to
 * the caller.
 */
#include "session_runtime/events.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace vantor::session_runtime {

namespace {

// The type is tested before the read because the JSON library throws when a string is asked of
// another type. A number such as 7 thus counts as absent.
std::optional<std::string> metadata_string(const Json& metadata, const char* key) {
  auto found = metadata.find(key);
  if (found == metadata.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

SessionLineage session_lineage_fields(const std::vector<store::ChatSessionRecord>& sessions,
                                      std::string_view session_id) {
  const store::ChatSessionRecord* session = store::find_session_record(sessions, session_id);
  if (!session || !session->metadata || !session->metadata->is_object()) return {};
  const Json& metadata = *session->metadata;
  return SessionLineage{
      .runtime_id = metadata_string(metadata, "runtimeId"),
      .parent_runtime_id = metadata_string(metadata, "parentRuntimeId"),
      .source_task_id = metadata_string(metadata, "sourceTaskId"),
  };
}

void append_session_checkpoint(store::AppStore& store, std::string_view session_id,
                               std::string_view checkpoint_type, std::string_view summary,
                               Json payload) {
  // The strings are copied out of the metadata, so later changes to the session leave this
  // checkpoint's lineage as it was.
  SessionLineage lineage = session_lineage_fields(store.chat_sessions, session_id);
  runtime_records::SessionCheckpointRecord checkpoint;
  checkpoint.id = make_id("checkpoint");
  checkpoint.session_id = std::string(session_id);
  checkpoint.runtime_id = std::move(lineage.runtime_id);
  checkpoint.parent_runtime_id = std::move(lineage.parent_runtime_id);
  checkpoint.source_task_id = std::move(lineage.source_task_id);
  checkpoint.checkpoint_type = std::string(checkpoint_type);
  checkpoint.summary = std::string(summary);
  checkpoint.payload = std::move(payload);
  checkpoint.created_at = now_i64();
  store.session_checkpoints.push_back(std::move(checkpoint));
}

}  // namespace vantor::session_runtime
