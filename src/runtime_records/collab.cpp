/*
 * Ties the JSON keys of the collaboration records to their struct members and creates their
 * reading and writing code from those lists. In each list `defaulted` marks a plain member, which
 * falls back to its empty value, and `optional` marks a std::optional member, which keeps "absent"
 * apart from an empty text or 0. The list order is also the written key order and the element
 * order of the array form, so a key inserted in the middle shifts the meaning of later elements in
 * stored arrays. The five stored records come first, because the snapshot at the end is built out
 * of them.
 */
#include "runtime_records/collab.h"

#include "record_io/codec.h"

namespace vantor {

// No key of the collaboration records is required and every field has an empty value,
// so an empty object or an array cut short anywhere is a complete record.

VANTOR_RECORD_ALL_DEFAULTED(runtime_records::CollabSessionRecord, "CollabSessionRecord",
    defaulted("id", &R::id), optional("ownerSessionId", &R::owner_session_id),
    optional("coordinatorMemberId", &R::coordinator_member_id), optional("workspaceRoot", &R::workspace_root),
    defaulted("title", &R::title), defaulted("objective", &R::objective), defaulted("status", &R::status),
    defaulted("runtimeMode", &R::runtime_mode), defaulted("source", &R::source),
    optional("metadata", &R::metadata), defaulted("createdAt", &R::created_at),
    defaulted("updatedAt", &R::updated_at), optional("completedAt", &R::completed_at));

// The two intervals use different units, so five seconds is 5000 in `progressIntervalMs` but 5 in
// `reportIntervalSeconds`. A missing interval reads as 0, and nothing here tells that from a
// stored 0. The three "last" times are optional instead, so a member without such a time holds no
// value rather than the epoch.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::CollabMemberRecord, "CollabMemberRecord",
    defaulted("id", &R::id), defaulted("sessionId", &R::session_id),
    defaulted("displayName", &R::display_name), defaulted("roleId", &R::role_id),
    defaulted("sourceKind", &R::source_kind), defaulted("backend", &R::backend),
    defaulted("adapterKind", &R::adapter_kind), defaulted("status", &R::status),
    optional("currentTaskId", &R::current_task_id), optional("conversationId", &R::conversation_id),
    optional("runtimeId", &R::runtime_id), defaulted("capabilities", &R::capabilities),
    defaulted("allowedTools", &R::allowed_tools), optional("desiredModelConfig", &R::desired_model_config),
    optional("currentModelConfig", &R::current_model_config),
    defaulted("progressIntervalMs", &R::progress_interval_ms),
    defaulted("reportIntervalSeconds", &R::report_interval_seconds), optional("lastSeenAt", &R::last_seen_at),
    optional("lastReportAt", &R::last_report_at), optional("lastActivityAt", &R::last_activity_at),
    optional("lastError", &R::last_error), optional("metadata", &R::metadata),
    defaulted("createdAt", &R::created_at), defaulted("updatedAt", &R::updated_at));

// Reading {"id":"t1","attempt":2} gives attempt 2, max_attempts 0, three empty dependency lists
// and no progress_percent; writing it back adds the other keys with 0, "", [] or null. Code that
// compares the attempts must therefore expect a limit of 0. The dependency lists are read
// independently: nothing here checks that `blocksTaskIds` of one task agrees with
// `blockedByTaskIds` of another. `artifacts` holds free JSON values, `artifactIds` only texts.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::CollabTaskRecord, "CollabTaskRecord",
    defaulted("id", &R::id), defaulted("sessionId", &R::session_id),
    optional("parentTaskId", &R::parent_task_id), defaulted("source", &R::source),
    optional("memberId", &R::member_id), optional("assigneeAgentId", &R::assignee_agent_id),
    optional("reviewerMemberId", &R::reviewer_member_id), defaulted("title", &R::title),
    defaulted("objective", &R::objective), defaulted("description", &R::description),
    defaulted("status", &R::status), defaulted("priority", &R::priority),
    defaulted("taskType", &R::task_type), defaulted("dependsOnTaskIds", &R::depends_on_task_ids),
    defaulted("blockedByTaskIds", &R::blocked_by_task_ids), defaulted("blocksTaskIds", &R::blocks_task_ids),
    optional("runtimeTaskId", &R::runtime_task_id), optional("externalTaskRef", &R::external_task_ref),
    defaulted("attempt", &R::attempt), defaulted("maxAttempts", &R::max_attempts),
    optional("leaseOwner", &R::lease_owner), optional("leaseExpiresAt", &R::lease_expires_at),
    optional("sessionResumeId", &R::session_resume_id), optional("workDir", &R::work_dir),
    optional("failureReason", &R::failure_reason), optional("resultSummary", &R::result_summary),
    optional("progressPercent", &R::progress_percent), defaulted("artifacts", &R::artifacts),
    defaulted("artifactIds", &R::artifact_ids), optional("dueAt", &R::due_at),
    optional("metadata", &R::metadata), defaulted("createdAt", &R::created_at),
    defaulted("updatedAt", &R::updated_at), optional("startedAt", &R::started_at),
    optional("completedAt", &R::completed_at));

// As an array, ["m1","s1","a"] sets id, session_id and from_member_id, and leaves the remaining
// members empty. Both member ids are optional, so a message can lack a sending or receiving
// member, while `fromKind` is a plain text and reads as "" when missing. A message without
// `readAt` has no value there, which differs from a stored 0.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::CollabMailboxMessageRecord, "CollabMailboxMessageRecord",
    defaulted("id", &R::id), defaulted("sessionId", &R::session_id),
    optional("fromMemberId", &R::from_member_id), optional("toMemberId", &R::to_member_id),
    defaulted("fromKind", &R::from_kind), optional("taskId", &R::task_id), defaulted("kind", &R::kind),
    defaulted("messageType", &R::message_type), defaulted("status", &R::status),
    optional("subject", &R::subject), defaulted("body", &R::body),
    defaulted("attachmentRefs", &R::attachment_refs), optional("payload", &R::payload),
    defaulted("createdAt", &R::created_at), optional("readAt", &R::read_at));

// `memberId` is a plain text here, unlike the optional one of a task, so a report stored without
// it reads with "" and not as absent. A missing `progressPercent` stays empty and must not be
// taken for 0 percent.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::CollabProgressReportRecord, "CollabProgressReportRecord",
    defaulted("id", &R::id), defaulted("sessionId", &R::session_id), defaulted("memberId", &R::member_id),
    optional("taskId", &R::task_id), defaulted("reportType", &R::report_type),
    defaulted("status", &R::status), defaulted("summary", &R::summary),
    optional("nextAction", &R::next_action), defaulted("nextSteps", &R::next_steps),
    optional("progressPercent", &R::progress_percent), defaulted("blockers", &R::blockers),
    defaulted("artifacts", &R::artifacts), defaulted("artifactIds", &R::artifact_ids),
    optional("payload", &R::payload), defaulted("createdAt", &R::created_at));

// Unlike the lists above, this one marks its five keys as required, so the tolerance for missing
// keys holds inside the nested records but not for the snapshot's own parts. A session without
// reports still carries "reports" as an empty list.
VANTOR_RECORD(runtime_records::CollabSessionSnapshot, "CollabSessionSnapshot",
    required("session", &R::session), required("members", &R::members), required("tasks", &R::tasks),
    required("mailbox", &R::mailbox), required("reports", &R::reports));

}  // namespace vantor

namespace vantor::runtime_records {

// These lines supply the definitions for the declarations in the header. A new record needs its
// field list above, its declaration in the header and a line here.
VANTOR_DEFINE_RECORD_IO(CollabSessionRecord)
VANTOR_DEFINE_RECORD_IO(CollabMemberRecord)
VANTOR_DEFINE_RECORD_IO(CollabTaskRecord)
VANTOR_DEFINE_RECORD_IO(CollabMailboxMessageRecord)
VANTOR_DEFINE_RECORD_IO(CollabProgressReportRecord)
VANTOR_DEFINE_RECORD_IO(CollabSessionSnapshot)

}  // namespace vantor::runtime_records
