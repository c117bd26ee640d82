#pragma once

// What happens inside a chat session besides its messages: transcript lines, session
// checkpoints and stored tool results. They live in the store lists
// "sessionTranscriptRecords", "sessionCheckpoints" and "sessionToolResults", in the
// per-session artifact files and, behind a leading "type" key, in the session files.
//
// Written with every key in declaration order (absent values as null); times are epoch
// milliseconds held as JSON integers. The transcript record requires six of its seven
// keys; the other two records take their empty values for missing keys.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>  // the records hold JSON values by value

#include "base/json.h"
#include "base/shared_text.h"
#include "record_io/record_io.h"

namespace vantor::runtime_records {

// One transcript line of a session.
struct SessionTranscriptRecord {
  std::string id;
  std::string session_id;
  std::string record_type;
  std::string role;
  SharedText content;  // shared with the chat message that holds the same text
  std::optional<Json> payload;
  std::int64_t created_at = 0;

  bool operator==(const SessionTranscriptRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SessionTranscriptRecord);

// One checkpoint of a session. Its kind is named only "checkpointType".
struct SessionCheckpointRecord {
  std::string id;
  std::string session_id;
  std::optional<std::string> runtime_id;
  std::optional<std::string> parent_runtime_id;
  std::optional<std::string> source_task_id;
  std::string checkpoint_type;
  std::string summary;
  std::optional<Json> payload;
  std::int64_t created_at = 0;

  bool operator==(const SessionCheckpointRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SessionCheckpointRecord);

// The stored result of one tool call. Character counts count Unicode scalar values.
struct SessionToolResultRecord {
  std::string id;
  std::string session_id;
  std::optional<std::string> runtime_id;
  std::optional<std::string> parent_runtime_id;
  std::optional<std::string> source_task_id;
  std::string call_id;
  std::string tool_name;
  std::optional<std::string> command;
  bool success = false;
  std::optional<std::string> result_text;
  std::optional<std::string> summary_text;
  std::optional<std::string> prompt_text;
  std::optional<std::int64_t> original_chars;
  std::optional<std::int64_t> prompt_chars;
  bool truncated = false;
  std::optional<Json> payload;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const SessionToolResultRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SessionToolResultRecord);

}  // namespace vantor::runtime_records
