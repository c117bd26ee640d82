#pragma once

// Short in-memory windows of recent runtime metrics (runtime queries, advisor persona
// generations, advisor knowledge imports, skill invocations), newest first, for the
// diagnostics summary. Never written to disk.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}

namespace vantor::diagnostics {

// Error text of every user of a damaged diagnostics lock.
inline constexpr const char* kDiagnosticsLockPoisoned = "diagnostics lock 已损坏";

// Records kept per window.
inline constexpr std::size_t kMetricWindowCapacity = 100;

struct RuntimeQueryMetric {
  std::string session_id;
  std::string runtime_mode;
  std::optional<std::string> advisor_id;
  std::int64_t prompt_chars = 0;
  std::int64_t active_skill_count = 0;
  std::int64_t response_chars = 0;
  std::int64_t elapsed_ms = 0;
  std::int64_t created_at = 0;

  bool operator==(const RuntimeQueryMetric&) const = default;
};

struct AdvisorPersonaMetric {
  std::string advisor_id;
  std::optional<std::string> session_advisor_name;
  std::optional<std::string> knowledge_language;
  std::int64_t elapsed_ms = 0;
  std::optional<std::int64_t> search_elapsed_ms;
  std::int64_t search_hit_count = 0;
  std::int64_t advisor_knowledge_hit_count = 0;
  std::int64_t manuscript_hit_count = 0;
  std::int64_t knowledge_file_count = 0;
  std::int64_t created_at = 0;

  bool operator==(const AdvisorPersonaMetric&) const = default;
};

struct AdvisorKnowledgeIngestMetric {
  std::string advisor_id;
  std::int64_t imported_file_count = 0;
  std::int64_t total_knowledge_file_count = 0;
  std::int64_t elapsed_ms = 0;
  std::int64_t created_at = 0;

  bool operator==(const AdvisorKnowledgeIngestMetric&) const = default;
};

struct SkillInvocationMetric {
  std::optional<std::string> session_id;
  std::string runtime_mode;
  std::string skill_name;
  std::string activation_scope;
  bool persisted_to_session = false;
  std::int64_t active_skill_count = 0;
  std::int64_t elapsed_ms = 0;
  std::int64_t created_at = 0;

  bool operator==(const SkillInvocationMetric&) const = default;
};

// JSON values with every field under its camelCase name, absent values as null.
Json to_json(const RuntimeQueryMetric& record);
Json to_json(const AdvisorPersonaMetric& record);
Json to_json(const AdvisorKnowledgeIngestMetric& record);
Json to_json(const SkillInvocationMetric& record);

// The four windows, each newest first and at most kMetricWindowCapacity long.
struct DiagnosticsState {
  std::deque<AdvisorPersonaMetric> persona_metrics;
  std::deque<AdvisorKnowledgeIngestMetric> knowledge_ingest_metrics;
  std::deque<RuntimeQueryMetric> runtime_query_metrics;
  std::deque<SkillInvocationMetric> skill_invocation_metrics;
};

// Put the record at the front of its window, dropping the oldest beyond the capacity.
// Fail with "diagnostics lock 已损坏" (the record dropped) when the lock is damaged.
// Callers ignore the result: recording never changes the measured operation.
Result<void> record_runtime_query_metric(AppState& state, RuntimeQueryMetric record);
Result<void> record_advisor_persona_metric(AppState& state, AdvisorPersonaMetric record);
Result<void> record_advisor_knowledge_ingest_metric(AppState& state,
                                                    AdvisorKnowledgeIngestMetric record);
Result<void> record_skill_invocation_metric(AppState& state, SkillInvocationMetric record);

}  // namespace vantor::diagnostics
