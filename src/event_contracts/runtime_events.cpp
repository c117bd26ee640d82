/*
 * Ties the runtime event records to their JSON keys and builds them from values the caller hands
 * over. Each VANTOR_RECORD entry pairs a camelCase key with a struct member and says whether the
 * key is required or optional, and the VANTOR_DEFINE_RECORD_IO lines further down name the same
 * ten types. The `create` functions take their arguments by value and move them into the record,
 * so nothing here keeps a reference to the caller's data. Only the envelope adds something of its
 * own, the time at which it was made.
 */
#include "event_contracts/runtime_events.h"

#include "base/clock.h"
#include "record_io/codec.h"

namespace vantor {

// The header promises the envelope's text with its keys in declaration order, so keep these
// entries in the order of the struct's members.
VANTOR_RECORD(event_contracts::RuntimeEventEnvelope, "RuntimeEventEnvelope",
    required("eventType", &R::event_type), optional("sessionId", &R::session_id),
    optional("taskId", &R::task_id), optional("runtimeId", &R::runtime_id),
    optional("parentRuntimeId", &R::parent_runtime_id), required("payload", &R::payload),
    required("timestamp", &R::timestamp));

VANTOR_RECORD(event_contracts::RuntimeToolCallPayload, "RuntimeToolCallPayload",
    required("callId", &R::call_id), required("name", &R::name), required("input", &R::input),
    required("description", &R::description));

// Leaving `partial` out keeps a final output to two keys, as in {"success":true,"content":"ok"}.
// The legacy chat events tell a final output from a partial one by this flag, and a missing key
// counts as final.
VANTOR_RECORD(event_contracts::RuntimeToolOutputPayload, "RuntimeToolOutputPayload",
    required("success", &R::success), required("content", &R::content),
    optional("partial", &R::partial).skip_if_absent());

VANTOR_RECORD(event_contracts::RuntimeToolResultPayload, "RuntimeToolResultPayload",
    required("callId", &R::call_id), required("name", &R::name), required("output", &R::output));

VANTOR_RECORD(event_contracts::RuntimeCheckpointPayload, "RuntimeCheckpointPayload",
    required("checkpointType", &R::checkpoint_type), required("summary", &R::summary),
    optional("payload", &R::payload));

// Only the role and the mode are required. The ids and the outcome are optional, so one record
// serves both the started and the finished event.
VANTOR_RECORD(event_contracts::RuntimeSubagentEventPayload, "RuntimeSubagentEventPayload",
    required("roleId", &R::role_id), required("runtimeMode", &R::runtime_mode),
    optional("childRuntimeId", &R::child_runtime_id), optional("childTaskId", &R::child_task_id),
    optional("childSessionId", &R::child_session_id), optional("parentTaskId", &R::parent_task_id),
    optional("status", &R::status), optional("summary", &R::summary), optional("error", &R::error));

VANTOR_RECORD(event_contracts::RuntimeTaskNodeChangedPayload, "RuntimeTaskNodeChangedPayload",
    required("nodeId", &R::node_id), required("status", &R::status), optional("summary", &R::summary),
    optional("error", &R::error));

VANTOR_RECORD(event_contracts::RuntimeApprovalDetails, "RuntimeApprovalDetails",
    required("type", &R::type), required("title", &R::title), required("description", &R::description),
    optional("impact", &R::impact).skip_if_absent());

VANTOR_RECORD(event_contracts::RuntimeApprovalRequestPayload, "RuntimeApprovalRequestPayload",
    required("callId", &R::call_id), required("name", &R::name), required("details", &R::details));

VANTOR_RECORD(event_contracts::RuntimeApprovalResolutionPayload, "RuntimeApprovalResolutionPayload",
    required("callId", &R::call_id), required("confirmed", &R::confirmed));

}  // namespace vantor

namespace vantor::event_contracts {

// These names match the header's VANTOR_DECLARE_RECORD_IO lines one for one. A new payload type
// needs a declaration there, a VANTOR_RECORD entry above and a line here.
VANTOR_DEFINE_RECORD_IO(RuntimeEventEnvelope)
VANTOR_DEFINE_RECORD_IO(RuntimeToolCallPayload)
VANTOR_DEFINE_RECORD_IO(RuntimeToolOutputPayload)
VANTOR_DEFINE_RECORD_IO(RuntimeToolResultPayload)
VANTOR_DEFINE_RECORD_IO(RuntimeCheckpointPayload)
VANTOR_DEFINE_RECORD_IO(RuntimeSubagentEventPayload)
VANTOR_DEFINE_RECORD_IO(RuntimeTaskNodeChangedPayload)
VANTOR_DEFINE_RECORD_IO(RuntimeApprovalDetails)
VANTOR_DEFINE_RECORD_IO(RuntimeApprovalRequestPayload)
VANTOR_DEFINE_RECORD_IO(RuntimeApprovalResolutionPayload)

RuntimeEventEnvelope RuntimeEventEnvelope::create(std::string event_type,
                                                  std::optional<std::string> session_id,
                                                  std::optional<std::string> task_id,
                                                  std::optional<std::string> runtime_id,
                                                  std::optional<std::string> parent_runtime_id,
                                                  Json payload) {
  // The values are matched to members by position. The four ids in the middle share one type, so
  // swapping two of them, or reordering the struct, would still compile and put ids under the
  // wrong keys.
  return {std::move(event_type), std::move(session_id),        std::move(task_id),
          std::move(runtime_id), std::move(parent_runtime_id), std::move(payload),
          now_i64()};
}

RuntimeToolCallPayload RuntimeToolCallPayload::create(std::string call_id, std::string name,
                                                      Json input, std::string description) {
  return {std::move(call_id), std::move(name), std::move(input), std::move(description)};
}

RuntimeToolResultPayload RuntimeToolResultPayload::create(std::string call_id, std::string name,
                                                          RuntimeToolOutputPayload output) {
  // The output is taken as built: the caller has already decided, through its `partial` member,
  // whether this is an update or the final result.
  return {std::move(call_id), std::move(name), std::move(output)};
}

RuntimeCheckpointPayload RuntimeCheckpointPayload::create(std::string checkpoint_type,
                                                          std::string summary,
                                                          std::optional<Json> payload) {
  // An absent payload and a payload holding a JSON null are different values of this optional, and
  // they compare as different records.
  return {std::move(checkpoint_type), std::move(summary), std::move(payload)};
}

RuntimeSubagentEventPayload RuntimeSubagentEventPayload::create(
    std::string role_id, std::string runtime_mode, std::optional<std::string> child_runtime_id,
    std::optional<std::string> child_task_id, std::optional<std::string> child_session_id,
    std::optional<std::string> parent_task_id) {
  // Members are set by name here, which leaves the last three, the outcome, at their absent
  // default until `with_result` fills them.
  RuntimeSubagentEventPayload payload;
  payload.role_id = std::move(role_id);
  payload.runtime_mode = std::move(runtime_mode);
  payload.child_runtime_id = std::move(child_runtime_id);
  payload.child_task_id = std::move(child_task_id);
  payload.child_session_id = std::move(child_session_id);
  payload.parent_task_id = std::move(parent_task_id);
  return payload;
}

RuntimeSubagentEventPayload RuntimeSubagentEventPayload::with_result(
    std::string status, std::optional<std::string> summary,
    std::optional<std::string> error) const {
  // Works on a copy, so the started payload stays usable. All three outcome members are
  // overwritten: passing no summary clears one that an earlier call had set.
  RuntimeSubagentEventPayload finished = *this;
  finished.status = std::move(status);
  finished.summary = std::move(summary);
  finished.error = std::move(error);
  return finished;
}

RuntimeTaskNodeChangedPayload RuntimeTaskNodeChangedPayload::create(
    std::string node_id, std::string status, std::optional<std::string> summary,
    std::optional<std::string> error) {
  // Positional again: `summary` and `error` have the same type, so their order here must follow
  // the struct.
  return {std::move(node_id), std::move(status), std::move(summary), std::move(error)};
}

}  // namespace vantor::event_contracts
