#pragma once

// Per-session views of the store's transcript records, checkpoints and stored tool
// results, and the checkpoints a runtime query records. Every operation runs while the
// caller holds the store lock (read access for views, write access for appends) and
// none fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "store/app_store.h"

namespace vantor::session_runtime {

// The queried id, then (when asked) the ids of the chat sessions whose metadata names it
// as "parentSessionId", in store order. Grandchildren are not included.
std::vector<std::string> session_ids_for_query(const std::vector<store::ChatSessionRecord>& sessions,
                                               std::string_view session_id, bool include_child_sessions);

// Copies of the session's records, oldest createdAt first (ties in store order).
std::vector<runtime_records::SessionTranscriptRecord> trace_for_session(const store::AppStore& store,
                                                                       std::string_view session_id);
std::vector<runtime_records::SessionCheckpointRecord> checkpoints_for_session(const store::AppStore& store,
                                                                             std::string_view session_id);
std::vector<runtime_records::SessionToolResultRecord> tool_results_for_session(const store::AppStore& store,
                                                                              std::string_view session_id);

// The latest checkpoint (the last one appended among equal times), or none.
std::optional<runtime_records::SessionCheckpointRecord> last_checkpoint_for_session(const store::AppStore& store,
                                                                                   std::string_view session_id);

// JSON arrays of the records (keys sorted) of the session and, when asked, its children,
// oldest first; a runtime id keeps only records with exactly that runtime id; a non-zero
// limit keeps the most recent records.
Json trace_value_for_session(const store::AppStore& store, std::string_view session_id,
                             bool include_child_sessions, std::optional<std::size_t> limit);
Json checkpoints_value_for_session(const store::AppStore& store, std::string_view session_id,
                                   bool include_child_sessions,
                                   const std::optional<std::string>& runtime_id,
                                   std::optional<std::size_t> limit);
Json tool_results_value_for_session(const store::AppStore& store, std::string_view session_id,
                                    bool include_child_sessions,
                                    const std::optional<std::string>& runtime_id,
                                    std::optional<std::size_t> limit);

// One checkpoint a runtime query records and announces.
struct RuntimeQueryCheckpointEvent {
  std::string checkpoint_type;
  std::string summary;
  Json payload;

  bool operator==(const RuntimeQueryCheckpointEvent&) const = default;
};

// "runtime.route" always (the summary, or "runtime route" when it is blank), then
// "runtime.orchestration" when there is an orchestration result.
std::vector<RuntimeQueryCheckpointEvent> runtime_query_checkpoint_events(
    std::string_view summary, const Json& route_payload, const std::optional<Json>& orchestration);

// Appends the same checkpoints to the session, in the same order.
void persist_runtime_query_checkpoints(store::AppStore& store, std::string_view session_id,
                                       std::string_view summary, const Json& route_payload,
                                       const std::optional<Json>& orchestration);

}  // namespace vantor::session_runtime
