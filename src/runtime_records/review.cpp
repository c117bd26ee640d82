#include "runtime_records/review.h"

#include "record_io/codec.h"

namespace vantor {

template <>
struct record_io::Schema<runtime_records::ReviewDocketRecord> {
  using R = runtime_records::ReviewDocketRecord;
  static constexpr std::string_view name = "ReviewDocketRecord";
  static constexpr bool whole_default = true;
  static constexpr auto fields = std::make_tuple(
      defaulted("id", &R::id), defaulted("sourceKind", &R::source_kind),
      optional("sourceId", &R::source_id), optional("sessionId", &R::session_id),
      optional("taskId", &R::task_id), defaulted("title", &R::title),
      defaulted("summary", &R::summary), defaulted("body", &R::body),
      defaulted("decisionType", &R::decision_type), defaulted("priority", &R::priority),
      defaulted("status", &R::status), defaulted("riskLevel", &R::risk_level),
      optional("proposedAction", &R::proposed_action),
      defaulted("evidenceRefs", &R::evidence_refs), defaulted("artifactRefs", &R::artifact_refs),
      defaulted("options", &R::options), optional("createdByAgentId", &R::created_by_agent_id),
      optional("assignedToUserId", &R::assigned_to_user_id), optional("expiresAt", &R::expires_at),
      defaulted("createdAt", &R::created_at), defaulted("updatedAt", &R::updated_at),
      optional("decidedAt", &R::decided_at));
};

template <>
struct record_io::Schema<runtime_records::ReviewDecisionRecord> {
  using R = runtime_records::ReviewDecisionRecord;
  static constexpr std::string_view name = "ReviewDecisionRecord";
  static constexpr bool whole_default = true;
  static constexpr auto fields = std::make_tuple(
      defaulted("id", &R::id), defaulted("docketId", &R::docket_id),
      defaulted("decision", &R::decision), optional("comment", &R::comment),
      optional("selectedOptionId", &R::selected_option_id), optional("patch", &R::patch),
      defaulted("decidedAt", &R::decided_at));
};

}  // namespace vantor

namespace vantor::runtime_records {

VANTOR_DEFINE_RECORD_IO(ReviewDocketRecord)
VANTOR_DEFINE_RECORD_IO(ReviewDecisionRecord)

}  // namespace vantor::runtime_records
