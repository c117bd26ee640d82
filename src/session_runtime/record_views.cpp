#include "session_runtime/record_views.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "record_io/codec.h"
#include "session_runtime/events.h"

namespace vantor::session_runtime {

namespace {

using runtime_records::SessionCheckpointRecord;
using runtime_records::SessionToolResultRecord;
using runtime_records::SessionTranscriptRecord;

constexpr std::string_view kRouteCheckpoint = "runtime.route";
constexpr std::string_view kRouteFallbackSummary = "runtime route";
constexpr std::string_view kOrchestrationCheckpoint = "runtime.orchestration";
constexpr std::string_view kOrchestrationSummary = "subagent orchestration completed";

template <class R>
void sort_by_created_at(std::vector<R>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const R& a, const R& b) { return a.created_at < b.created_at; });
}

template <class R>
std::vector<R> records_of_session(const std::vector<R>& all, std::string_view session_id) {
  std::vector<R> found;
  for (const auto& record : all) {
    if (record.session_id == session_id) found.push_back(record);
  }
  sort_by_created_at(found);
  return found;
}

// Records of any id in the set, filtered by runtime id when one is given, sorted, cut
// to the most recent `limit`.
template <class R>
Json records_value(const std::vector<R>& all, const std::vector<std::string>& ids,
                   const std::optional<std::string>& runtime_id, std::optional<std::size_t> limit) {
  // Pointers into the store: only the records that are answered get written.
  std::vector<const R*> found;
  for (const auto& record : all) {
    if (std::find(ids.begin(), ids.end(), record.session_id) == ids.end()) continue;
    if constexpr (requires { record.runtime_id; }) {
      if (runtime_id && record.runtime_id != runtime_id) continue;
    }
    found.push_back(&record);
  }
  std::stable_sort(found.begin(), found.end(), [](const R* a, const R* b) { return a->created_at < b->created_at; });
  std::size_t first = 0;
  if (limit && *limit != 0 && *limit < found.size()) first = found.size() - *limit;
  Json out = Json::array();
  for (std::size_t i = first; i < found.size(); ++i) out.push_back(record_io::to_value(*found[i]));
  return out;
}

}  // namespace

std::vector<std::string> session_ids_for_query(const std::vector<store::ChatSessionRecord>& sessions,
                                               std::string_view session_id, bool include_child_sessions) {
  std::vector<std::string> ids{std::string(session_id)};
  if (!include_child_sessions) return ids;
  for (const auto& session : sessions) {
    if (!session.metadata || !session.metadata->is_object()) continue;
    auto parent = session.metadata->find("parentSessionId");
    if (parent != session.metadata->end() && parent->is_string() &&
        parent->get_ref<const std::string&>() == session_id) {
      ids.push_back(session.id);
    }
  }
  return ids;
}

std::vector<SessionTranscriptRecord> trace_for_session(const store::AppStore& store, std::string_view session_id) {
  return records_of_session(store.session_transcript_records, session_id);
}

std::vector<SessionCheckpointRecord> checkpoints_for_session(const store::AppStore& store, std::string_view session_id) {
  return records_of_session(store.session_checkpoints, session_id);
}

std::vector<SessionToolResultRecord> tool_results_for_session(const store::AppStore& store, std::string_view session_id) {
  return records_of_session(store.session_tool_results, session_id);
}

std::optional<SessionCheckpointRecord> last_checkpoint_for_session(const store::AppStore& store,
                                                                   std::string_view session_id) {
  auto checkpoints = checkpoints_for_session(store, session_id);
  if (checkpoints.empty()) return std::nullopt;
  return std::move(checkpoints.back());
}

Json trace_value_for_session(const store::AppStore& store, std::string_view session_id, bool include_child_sessions,
                             std::optional<std::size_t> limit) {
  return records_value(store.session_transcript_records,
                       session_ids_for_query(store.chat_sessions, session_id, include_child_sessions),
                       std::nullopt, limit);
}

Json checkpoints_value_for_session(const store::AppStore& store, std::string_view session_id, bool include_child_sessions,
                                   const std::optional<std::string>& runtime_id, std::optional<std::size_t> limit) {
  return records_value(store.session_checkpoints,
                       session_ids_for_query(store.chat_sessions, session_id, include_child_sessions),
                       runtime_id, limit);
}

Json tool_results_value_for_session(const store::AppStore& store, std::string_view session_id, bool include_child_sessions,
                                    const std::optional<std::string>& runtime_id, std::optional<std::size_t> limit) {
  return records_value(store.session_tool_results,
                       session_ids_for_query(store.chat_sessions, session_id, include_child_sessions),
                       runtime_id, limit);
}

std::vector<RuntimeQueryCheckpointEvent> runtime_query_checkpoint_events(std::string_view summary,
                                                                         const Json& route_payload,
                                                                         const std::optional<Json>& orchestration) {
  std::vector<RuntimeQueryCheckpointEvent> events;
  events.push_back({std::string(kRouteCheckpoint),
                    is_blank(summary) ? std::string(kRouteFallbackSummary) : std::string(summary), route_payload});
  if (orchestration) {
    events.push_back({std::string(kOrchestrationCheckpoint), std::string(kOrchestrationSummary), *orchestration});
  }
  return events;
}

void persist_runtime_query_checkpoints(store::AppStore& store, std::string_view session_id, std::string_view summary,
                                       const Json& route_payload, const std::optional<Json>& orchestration) {
  for (auto& event : runtime_query_checkpoint_events(summary, route_payload, orchestration)) {
    session_runtime::append_session_checkpoint(store, session_id, event.checkpoint_type, event.summary,
                                      std::move(event.payload));
  }
}

}  // namespace vantor::session_runtime
