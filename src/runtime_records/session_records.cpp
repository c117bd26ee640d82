#include "runtime_records/session_records.h"

#include "record_io/codec.h"

namespace vantor {

// Strict: every key but the payload must be present, also in the array form.
template <>
struct record_io::Schema<runtime_records::SessionTranscriptRecord> {
  using R = runtime_records::SessionTranscriptRecord;
  static constexpr std::string_view name = "SessionTranscriptRecord";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("sessionId", &R::session_id),
      required("recordType", &R::record_type), required("role", &R::role),
      required("content", &R::content), optional("payload", &R::payload),
      required("createdAt", &R::created_at));
};

template <>
struct record_io::Schema<runtime_records::SessionCheckpointRecord> {
  using R = runtime_records::SessionCheckpointRecord;
  static constexpr std::string_view name = "SessionCheckpointRecord";
  static constexpr bool whole_default = true;
  static constexpr auto fields = std::make_tuple(
      defaulted("id", &R::id), defaulted("sessionId", &R::session_id),
      optional("runtimeId", &R::runtime_id), optional("parentRuntimeId", &R::parent_runtime_id),
      optional("sourceTaskId", &R::source_task_id),
      defaulted("checkpointType", &R::checkpoint_type), defaulted("summary", &R::summary),
      optional("payload", &R::payload), defaulted("createdAt", &R::created_at));
};

template <>
struct record_io::Schema<runtime_records::SessionToolResultRecord> {
  using R = runtime_records::SessionToolResultRecord;
  static constexpr std::string_view name = "SessionToolResultRecord";
  static constexpr bool whole_default = true;
  static constexpr auto fields = std::make_tuple(
      defaulted("id", &R::id), defaulted("sessionId", &R::session_id),
      optional("runtimeId", &R::runtime_id), optional("parentRuntimeId", &R::parent_runtime_id),
      optional("sourceTaskId", &R::source_task_id), defaulted("callId", &R::call_id),
      defaulted("toolName", &R::tool_name), optional("command", &R::command),
      defaulted("success", &R::success), optional("resultText", &R::result_text),
      optional("summaryText", &R::summary_text), optional("promptText", &R::prompt_text),
      optional("originalChars", &R::original_chars), optional("promptChars", &R::prompt_chars),
      defaulted("truncated", &R::truncated), optional("payload", &R::payload),
      defaulted("createdAt", &R::created_at), defaulted("updatedAt", &R::updated_at));
};

}  // namespace vantor

namespace vantor::runtime_records {

VANTOR_DEFINE_RECORD_IO(SessionTranscriptRecord)
VANTOR_DEFINE_RECORD_IO(SessionCheckpointRecord)
VANTOR_DEFINE_RECORD_IO(SessionToolResultRecord)

}  // namespace vantor::runtime_records
