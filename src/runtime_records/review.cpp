/*
 * Maps the review docket and the review decision to their JSON keys, with a table for each that
 * accepts a record lacking some or all of its keys.
 */
#include "runtime_records/review.h"

#include "record_io/codec.h"

namespace vantor {

// Reading `{}` gives empty texts, empty lists and a `createdAt` of 0, while `expiresAt` and
// `decidedAt` stay absent, so "no expiry" is not confused with time 0.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::ReviewDocketRecord, "ReviewDocketRecord",
    defaulted("id", &R::id), defaulted("sourceKind", &R::source_kind), optional("sourceId", &R::source_id),
    optional("sessionId", &R::session_id), optional("taskId", &R::task_id), defaulted("title", &R::title),
    defaulted("summary", &R::summary), defaulted("body", &R::body),
    defaulted("decisionType", &R::decision_type), defaulted("priority", &R::priority),
    defaulted("status", &R::status), defaulted("riskLevel", &R::risk_level),
    optional("proposedAction", &R::proposed_action), defaulted("evidenceRefs", &R::evidence_refs),
    defaulted("artifactRefs", &R::artifact_refs), defaulted("options", &R::options),
    optional("createdByAgentId", &R::created_by_agent_id),
    optional("assignedToUserId", &R::assigned_to_user_id), optional("expiresAt", &R::expires_at),
    defaulted("createdAt", &R::created_at), defaulted("updatedAt", &R::updated_at),
    optional("decidedAt", &R::decided_at));

// `docketId` is plain text that is not matched against a docket here; a decision stored without it
// reads with an empty one.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::ReviewDecisionRecord, "ReviewDecisionRecord",
    defaulted("id", &R::id), defaulted("docketId", &R::docket_id), defaulted("decision", &R::decision),
    optional("comment", &R::comment), optional("selectedOptionId", &R::selected_option_id),
    optional("patch", &R::patch), defaulted("decidedAt", &R::decided_at));

}  // namespace vantor

namespace vantor::runtime_records {

VANTOR_DEFINE_RECORD_IO(ReviewDocketRecord)
VANTOR_DEFINE_RECORD_IO(ReviewDecisionRecord)

}  // namespace vantor::runtime_records
