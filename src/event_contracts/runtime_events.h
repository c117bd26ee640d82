#pragma once

// The envelope every runtime event travels in to the front end (event "runtime:event")
// and the typed payloads of the events that carry structured data.
//
// Payloads are turned into JSON values (`record_io::to_value`, keys sorted) before they
// are wrapped; the envelope itself is written as text with its seven keys in
// declaration order (`record_io::to_ordered`). Absent optional values are written as
// null, except the two keys marked "left out when absent". Only the approval answer is
// ever read back.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>  // the records hold JSON values by value

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::event_contracts {

struct RuntimeEventEnvelope {
  std::string event_type;
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::string> runtime_id;
  std::optional<std::string> parent_runtime_id;
  Json payload;  // written unchanged, whatever JSON value it is
  std::int64_t timestamp = 0;

  // An envelope stamped with the current epoch milliseconds.
  static RuntimeEventEnvelope create(std::string event_type, std::optional<std::string> session_id,
                                     std::optional<std::string> task_id,
                                     std::optional<std::string> runtime_id,
                                     std::optional<std::string> parent_runtime_id, Json payload);

  bool operator==(const RuntimeEventEnvelope&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeEventEnvelope);

// "runtime:tool-start".
struct RuntimeToolCallPayload {
  std::string call_id;
  std::string name;
  Json input;
  std::string description;  // "" when the tool has none

  static RuntimeToolCallPayload create(std::string call_id, std::string name, Json input,
                                       std::string description);

  bool operator==(const RuntimeToolCallPayload&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeToolCallPayload);

// A tool's output: the final one has no `partial`; a partial one has success and partial
// both true.
struct RuntimeToolOutputPayload {
  bool success = false;
  std::string content;
  std::optional<bool> partial;  // left out when absent

  bool operator==(const RuntimeToolOutputPayload&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeToolOutputPayload);

// "runtime:tool-update" (partial output) and "runtime:tool-end" (final output).
struct RuntimeToolResultPayload {
  std::string call_id;
  std::string name;
  RuntimeToolOutputPayload output;

  static RuntimeToolResultPayload create(std::string call_id, std::string name,
                                         RuntimeToolOutputPayload output);

  bool operator==(const RuntimeToolResultPayload&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeToolResultPayload);

// "runtime:checkpoint".
struct RuntimeCheckpointPayload {
  std::string checkpoint_type;
  std::string summary;
  std::optional<Json> payload;

  static RuntimeCheckpointPayload create(std::string checkpoint_type, std::string summary,
                                         std::optional<Json> payload);

  bool operator==(const RuntimeCheckpointPayload&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeCheckpointPayload);

// "runtime:subagent-started" (no result yet) and "runtime:subagent-finished".
struct RuntimeSubagentEventPayload {
  std::string role_id;
  std::string runtime_mode;
  std::optional<std::string> child_runtime_id;
  std::optional<std::string> child_task_id;
  std::optional<std::string> child_session_id;
  std::optional<std::string> parent_task_id;
  std::optional<std::string> status;
  std::optional<std::string> summary;
  std::optional<std::string> error;

  // A payload without result: status, summary and error absent.
  static RuntimeSubagentEventPayload create(std::string role_id, std::string runtime_mode,
                                            std::optional<std::string> child_runtime_id,
                                            std::optional<std::string> child_task_id,
                                            std::optional<std::string> child_session_id,
                                            std::optional<std::string> parent_task_id);
  // This payload with the child's outcome set (summary and error absent when not given).
  RuntimeSubagentEventPayload with_result(std::string status, std::optional<std::string> summary,
                                          std::optional<std::string> error) const;

  bool operator==(const RuntimeSubagentEventPayload&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeSubagentEventPayload);

// "runtime:task-node-changed".
struct RuntimeTaskNodeChangedPayload {
  std::string node_id;
  std::string status;
  std::optional<std::string> summary;
  std::optional<std::string> error;

  static RuntimeTaskNodeChangedPayload create(std::string node_id, std::string status,
                                              std::optional<std::string> summary,
                                              std::optional<std::string> error);

  bool operator==(const RuntimeTaskNodeChangedPayload&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeTaskNodeChangedPayload);

// What an approval is about; also the `details` of the approval runtime's records.
struct RuntimeApprovalDetails {
  std::string type;
  std::string title;
  std::string description;
  std::optional<std::string> impact;  // left out when absent

  bool operator==(const RuntimeApprovalDetails&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeApprovalDetails);

// The payload of a "runtime:checkpoint" whose type is "chat.tool_confirm_request".
struct RuntimeApprovalRequestPayload {
  std::string call_id;
  std::string name;
  RuntimeApprovalDetails details;

  bool operator==(const RuntimeApprovalRequestPayload&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeApprovalRequestPayload);

// The user's answer to a call that waited for approval, read from the front end's
// request ("chat:confirm-tool"); both keys are required.
struct RuntimeApprovalResolutionPayload {
  std::string call_id;
  bool confirmed = false;

  bool operator==(const RuntimeApprovalResolutionPayload&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeApprovalResolutionPayload);

}  // namespace vantor::event_contracts
