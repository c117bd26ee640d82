/*
 * Maps the two job records, the definition and its single runs, between JSON and their structs. An
 * execution points to its definition through `definitionId`, but this is a plain text that is not
 * checked here. The order of each list fixes the written key order and the positions in the array
 * form.
 */
#include "runtime_records/kestrix_jobs.h"

#include "record_io/codec.h"

namespace vantor {

// A missing `enabled` reads as false, so an incomplete definition comes out switched off;
// `requiresConfirmation` also falls back to false. `payload` is a plain JSON value, so a missing
// key and a stored null both end as null, and code must check for an object before looking up
// parameters.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::KestrixJobDefinitionRecord, "KestrixJobDefinitionRecord",
    defaulted("id", &R::id), optional("sourceKind", &R::source_kind),
    optional("sourceTaskId", &R::source_task_id), defaulted("kind", &R::kind), defaulted("title", &R::title),
    defaulted("enabled", &R::enabled), optional("ownerContextId", &R::owner_context_id),
    defaulted("runtimeMode", &R::runtime_mode), defaulted("triggerKind", &R::trigger_kind),
    defaulted("progressionKind", &R::progression_kind), defaulted("payload", &R::payload),
    optional("nextDueAt", &R::next_due_at), optional("lastEnqueuedAt", &R::last_enqueued_at),
    optional("definitionFingerprint", &R::definition_fingerprint),
    optional("taskContractVersion", &R::task_contract_version),
    optional("agentIntentRef", &R::agent_intent_ref), optional("policySignature", &R::policy_signature),
    optional("ownerScope", &R::owner_scope), optional("createdBy", &R::created_by),
    optional("creatorMode", &R::creator_mode), defaulted("requiresConfirmation", &R::requires_confirmation),
    optional("draftId", &R::draft_id), optional("timezone", &R::timezone),
    optional("missedRunPolicy", &R::missed_run_policy), defaulted("createdAt", &R::created_at),
    defaulted("updatedAt", &R::updated_at));

// Points in time are texts but the timeout is a number: `lastHeartbeatAt` "1700000000000" with
// `heartbeatTimeoutMs` 30000 must be parsed before the two can be added, giving 1700000030000. A
// missing `createdAt` reads as "", which is not a number, so parsing has to allow for it.
// `attemptCount` and `attemptNo` are separate fields, and nothing here keeps them in step.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::KestrixJobExecutionRecord, "KestrixJobExecutionRecord",
    defaulted("id", &R::id), defaulted("definitionId", &R::definition_id), optional("runId", &R::run_id),
    defaulted("status", &R::status), defaulted("attemptCount", &R::attempt_count),
    defaulted("attemptNo", &R::attempt_no), optional("workerId", &R::worker_id),
    defaulted("workerMode", &R::worker_mode), optional("sessionId", &R::session_id),
    optional("runtimeTaskId", &R::runtime_task_id), optional("scheduledForAt", &R::scheduled_for_at),
    optional("idempotencyKey", &R::idempotency_key), optional("trigger", &R::trigger),
    optional("startedAt", &R::started_at), optional("lastHeartbeatAt", &R::last_heartbeat_at),
    optional("heartbeatTimeoutMs", &R::heartbeat_timeout_ms), optional("completedAt", &R::completed_at),
    optional("lastError", &R::last_error), optional("inputSnapshot", &R::input_snapshot),
    optional("outputSummary", &R::output_summary), defaulted("artifacts", &R::artifacts),
    defaulted("checkpoints", &R::checkpoints), optional("retryNotBeforeAt", &R::retry_not_before_at),
    optional("retryBucket", &R::retry_bucket), optional("cancelRequestedAt", &R::cancel_requested_at),
    optional("cancelReason", &R::cancel_reason), optional("deadLetteredAt", &R::dead_lettered_at),
    optional("archivedAt", &R::archived_at), defaulted("createdAt", &R::created_at),
    defaulted("updatedAt", &R::updated_at));

}  // namespace vantor

namespace vantor::runtime_records {

VANTOR_DEFINE_RECORD_IO(KestrixJobDefinitionRecord)
VANTOR_DEFINE_RECORD_IO(KestrixJobExecutionRecord)

}  // namespace vantor::runtime_records
