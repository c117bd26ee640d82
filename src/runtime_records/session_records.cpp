/*
 * Maps transcript lines, session checkpoints and stored tool results to their JSON keys. A
 * transcript line that lacks a required key fails to read, while the other two records fill the
 * gaps with empty values.
 */
#include "runtime_records/session_records.h"

#include "record_io/codec.h"

namespace vantor {

// Strict: every key but the payload must be present, also in the array form.
VANTOR_RECORD(runtime_records::SessionTranscriptRecord, "SessionTranscriptRecord",
    required("id", &R::id), required("sessionId", &R::session_id), required("recordType", &R::record_type),
    required("role", &R::role), required("content", &R::content), optional("payload", &R::payload),
    required("createdAt", &R::created_at));

// There is no second name for `checkpointType` here, unlike in a task's checkpoint. In the session
// files the leading "type" key names the kind of line, so it must not be taken for the
// checkpoint's own type.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::SessionCheckpointRecord, "SessionCheckpointRecord",
    defaulted("id", &R::id), defaulted("sessionId", &R::session_id), optional("runtimeId", &R::runtime_id),
    optional("parentRuntimeId", &R::parent_runtime_id), optional("sourceTaskId", &R::source_task_id),
    defaulted("checkpointType", &R::checkpoint_type), defaulted("summary", &R::summary),
    optional("payload", &R::payload), defaulted("createdAt", &R::created_at));

// A result stored without `success` reads as a failed call, and one without `truncated` as
// complete. Absent character counts stay absent, so "not recorded" differs from a count of 0.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::SessionToolResultRecord, "SessionToolResultRecord",
    defaulted("id", &R::id), defaulted("sessionId", &R::session_id), optional("runtimeId", &R::runtime_id),
    optional("parentRuntimeId", &R::parent_runtime_id), optional("sourceTaskId", &R::source_task_id),
    defaulted("callId", &R::call_id), defaulted("toolName", &R::tool_name), optional("command", &R::command),
    defaulted("success", &R::success), optional("resultText", &R::result_text),
    optional("summaryText", &R::summary_text), optional("promptText", &R::prompt_text),
    optional("originalChars", &R::original_chars), optional("promptChars", &R::prompt_chars),
    defaulted("truncated", &R::truncated), optional("payload", &R::payload),
    defaulted("createdAt", &R::created_at), defaulted("updatedAt", &R::updated_at));

}  // namespace vantor

namespace vantor::runtime_records {

VANTOR_DEFINE_RECORD_IO(SessionTranscriptRecord)
VANTOR_DEFINE_RECORD_IO(SessionCheckpointRecord)
VANTOR_DEFINE_RECORD_IO(SessionToolResultRecord)

}  // namespace vantor::runtime_records
