/*
 * Turns metric records into camelCase JSON and files new ones in the bounded windows of
 * DiagnosticsState. The record functions differ only in which window they name: each hands its
 * record to push_front, which inserts and trims in one hold of the diagnostics lock, so a reader
 * taking that lock finds no window above its capacity. A damaged lock comes back as an error
 * result and the record is lost.
 */
#include "diagnostics/metrics.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "diagnostics/metrics_slot.h"
#include "state/app_state.h"

namespace vantor::diagnostics {

namespace {

// Absent values become null instead of being left out, so the set of keys in a record's JSON stays
// the same.
template <class T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The member pointer picks the window. Record is deduced from both the pointer and the record, so
// pairing a record with another type's window does not compile.
template <class Record>
Result<void> push_front(AppState& state, std::deque<Record> DiagnosticsState::*window,
                        Record record) {
  return diagnostics::metrics_slot(state).with(
      [&](DiagnosticsState& diagnostics) {
        // Taken by reference: a plain auto would copy the deque and the insertion would be lost.
        auto& list = diagnostics.*window;
        // The newest goes in front, so trimming from the back drops the oldest: a window of 100
        // grows to 101 here and the loop then removes one.
        list.push_front(std::move(record));
        while (list.size() > kMetricWindowCapacity) list.pop_back();
      },
      kDiagnosticsLockPoisoned);
}

}  // namespace

Json to_json(const RuntimeQueryMetric& r) {
  return Json{{"sessionId", r.session_id},         {"runtimeMode", r.runtime_mode},
              {"advisorId", optional_value(r.advisor_id)}, {"promptChars", r.prompt_chars},
              {"activeSkillCount", r.active_skill_count}, {"responseChars", r.response_chars},
              {"elapsedMs", r.elapsed_ms},         {"createdAt", r.created_at}};
}

Json to_json(const AdvisorPersonaMetric& r) {
  return Json{{"advisorId", r.advisor_id},
              {"sessionAdvisorName", optional_value(r.session_advisor_name)},
              {"knowledgeLanguage", optional_value(r.knowledge_language)},
              {"elapsedMs", r.elapsed_ms},
              {"searchElapsedMs", optional_value(r.search_elapsed_ms)},
              {"searchHitCount", r.search_hit_count},
              {"advisorKnowledgeHitCount", r.advisor_knowledge_hit_count},
              {"manuscriptHitCount", r.manuscript_hit_count},
              {"knowledgeFileCount", r.knowledge_file_count},
              {"createdAt", r.created_at}};
}

Json to_json(const AdvisorKnowledgeIngestMetric& r) {
  return Json{{"advisorId", r.advisor_id},
              {"importedFileCount", r.imported_file_count},
              {"totalKnowledgeFileCount", r.total_knowledge_file_count},
              {"elapsedMs", r.elapsed_ms},
              {"createdAt", r.created_at}};
}

// Unlike a query metric, an invocation may have no session; sessionId is then null.
Json to_json(const SkillInvocationMetric& r) {
  return Json{{"sessionId", optional_value(r.session_id)},
              {"runtimeMode", r.runtime_mode},
              {"skillName", r.skill_name},
              {"activationScope", r.activation_scope},
              {"persistedToSession", r.persisted_to_session},
              {"activeSkillCount", r.active_skill_count},
              {"elapsedMs", r.elapsed_ms},
              {"createdAt", r.created_at}};
}

Result<void> record_runtime_query_metric(AppState& state, RuntimeQueryMetric record) {
  return push_front(state, &DiagnosticsState::runtime_query_metrics, std::move(record));
}

Result<void> record_advisor_persona_metric(AppState& state, AdvisorPersonaMetric record) {
  return push_front(state, &DiagnosticsState::persona_metrics, std::move(record));
}

Result<void> record_advisor_knowledge_ingest_metric(AppState& state,
                                                    AdvisorKnowledgeIngestMetric record) {
  return push_front(state, &DiagnosticsState::knowledge_ingest_metrics, std::move(record));
}

Result<void> record_skill_invocation_metric(AppState& state, SkillInvocationMetric record) {
  return push_front(state, &DiagnosticsState::skill_invocation_metrics, std::move(record));
}

}  // namespace vantor::diagnostics
