/*
 * Gives the task records their JSON form and builds new artifacts, checkpoints and traces. Each
 * table ties keys to members, and a task's table relies on those of the route, nodes, artifacts
 * and checkpoints nested in it. The confidence codec stands ahead of the route's table because a
 * template specialization has to be declared before its first use. The `create` functions only
 * fill in a record and stamp it; adding it to a task or a store list is left to the caller.
 */
#include "runtime_records/runtime_task.h"

#include "base/clock.h"
#include "record_io/codec.h"

namespace vantor {

// A number as f64, or null as 0.0 (see RouteConfidence).
template <>
struct record_io::Codec<runtime_records::RouteConfidence> {
  // Reads the confidence straight from the text. A failed read returns false, and `out` is set to
  // 0.0 only once the null has been parsed whole.
  static bool read_text(JsonCursor& cursor, runtime_records::RouteConfidence& out) {
    if (!expect_value_start(cursor)) return false;
    // Among JSON values only null begins with "n", so one character is enough to choose the
    // branch.
    if (cursor.peek() == 'n') {
      // The word still has to be consumed through the cursor, otherwise the next read would start
      // in the middle of it; the parsed value itself is dropped.
      Json null_value;
      if (!cursor.parse_value(null_value)) return false;
      out.value = 0.0;
      return true;
    }
    return Codec<double>::read_text(cursor, out.value);
  }
  // The same rule for an already parsed value: null gives 0.0, 0.8 gives 0.8, and everything else
  // is judged by the double codec, which reports through `error`.
  static bool read_value(Json&& value, runtime_records::RouteConfidence& out, std::string& error) {
    if (value.is_null()) {
      out.value = 0.0;
      return true;
    }
    return Codec<double>::read_value(std::move(value), out.value, error);
  }
  // A NaN goes into the JSON value as a number; it turns into null when that value is dumped as
  // text.
  static OrderedJson to_ordered(runtime_records::RouteConfidence confidence) { return confidence.value; }
  static Json to_value(runtime_records::RouteConfidence confidence) { return confidence.value; }
};

// No key of the task records is required and every field has a default, so an empty
// object or an array cut short anywhere is a complete record.

VANTOR_RECORD_ALL_DEFAULTED(runtime_records::IntentRoute, "IntentRoute",
    defaulted("intent", &R::intent), defaulted("secondaryIntents", &R::secondary_intents),
    defaulted("goal", &R::goal), defaulted("deliverables", &R::deliverables),
    defaulted("requiredCapabilities", &R::required_capabilities),
    defaulted("recommendedRole", &R::recommended_role),
    defaulted("requiresLongRunningTask", &R::requires_long_running_task),
    defaulted("requiresMultiAgent", &R::requires_multi_agent),
    defaulted("requiresHumanApproval", &R::requires_human_approval), defaulted("confidence", &R::confidence),
    defaulted("reasoning", &R::reasoning), defaulted("source", &R::source));

// A step without `startedAt` keeps it absent instead of taking 0, so it can be told from one
// started at time 0.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::RuntimeNode, "RuntimeNode",
    defaulted("id", &R::id), defaulted("type", &R::type), defaulted("status", &R::status),
    defaulted("title", &R::title), optional("startedAt", &R::started_at),
    optional("completedAt", &R::completed_at), optional("summary", &R::summary),
    optional("error", &R::error));

VANTOR_RECORD_ALL_DEFAULTED(runtime_records::RuntimeArtifact, "RuntimeArtifact",
    defaulted("id", &R::id), defaulted("type", &R::type), defaulted("label", &R::label),
    optional("path", &R::path), optional("metadata", &R::metadata), optional("payload", &R::payload),
    defaulted("createdAt", &R::created_at));

// `{"checkpointType":"x"}` reads as type "x" and is written back under "type".
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::RuntimeCheckpoint, "RuntimeCheckpoint",
    defaulted("id", &R::id), defaulted("type", &R::type).also_accepts("checkpointType"),
    defaulted("nodeId", &R::node_id), defaulted("summary", &R::summary), optional("payload", &R::payload),
    defaulted("createdAt", &R::created_at));

// An absent `route` means no routing decision is stored, which differs from `{}`, a route with
// empty fields. The lists have no absent state: a missing `graph` and an empty one read alike.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::RuntimeTask, "RuntimeTask",
    defaulted("id", &R::id), optional("runtimeId", &R::runtime_id),
    optional("parentRuntimeId", &R::parent_runtime_id), optional("parentTaskId", &R::parent_task_id),
    optional("rootTaskId", &R::root_task_id), defaulted("childTaskIds", &R::child_task_ids),
    optional("aggregationStatus", &R::aggregation_status), defaulted("taskType", &R::task_type),
    defaulted("status", &R::status), defaulted("runtimeMode", &R::runtime_mode),
    optional("ownerSessionId", &R::owner_session_id), optional("intent", &R::intent),
    optional("roleId", &R::role_id), optional("goal", &R::goal), optional("currentNode", &R::current_node),
    optional("route", &R::route), defaulted("graph", &R::graph), defaulted("artifacts", &R::artifacts),
    defaulted("checkpoints", &R::checkpoints), optional("metadata", &R::metadata),
    optional("lastError", &R::last_error), defaulted("createdAt", &R::created_at),
    defaulted("updatedAt", &R::updated_at), optional("startedAt", &R::started_at),
    optional("completedAt", &R::completed_at));

// `id` is a number here, unlike the text ids of the other records, and reads as 0 when missing.
VANTOR_RECORD_ALL_DEFAULTED(runtime_records::RuntimeTrace, "RuntimeTrace",
    defaulted("id", &R::id), defaulted("taskId", &R::task_id), optional("runtimeId", &R::runtime_id),
    optional("parentRuntimeId", &R::parent_runtime_id), optional("sourceTaskId", &R::source_task_id),
    optional("nodeId", &R::node_id), defaulted("eventType", &R::event_type), optional("payload", &R::payload),
    defaulted("createdAt", &R::created_at));

// The exception among these records: all five keys are required, so reading one that lacks any of
// them fails.
VANTOR_RECORD(runtime_records::RuntimeSubagentRoleSpec, "RuntimeSubagentRoleSpec",
    required("roleId", &R::role_id), required("purpose", &R::purpose),
    required("handoffContract", &R::handoff_contract), required("outputSchema", &R::output_schema),
    required("systemPrompt", &R::system_prompt));

}  // namespace vantor

namespace vantor::runtime_records {

// RouteConfidence is not listed because it is read and written only as a member of a route.
VANTOR_DEFINE_RECORD_IO(IntentRoute)
VANTOR_DEFINE_RECORD_IO(RuntimeNode)
VANTOR_DEFINE_RECORD_IO(RuntimeArtifact)
VANTOR_DEFINE_RECORD_IO(RuntimeCheckpoint)
VANTOR_DEFINE_RECORD_IO(RuntimeTask)
VANTOR_DEFINE_RECORD_IO(RuntimeTrace)
VANTOR_DEFINE_RECORD_IO(RuntimeSubagentRoleSpec)

Json IntentRoute::into_value() const { return record_io::to_value(*this); }

// For example, `{"confidence":null}` gives a route with confidence 0.0, whereas
// `{"confidence":"high"}` gives nothing.
std::optional<IntentRoute> IntentRoute::from_value(const Json& value) {
  auto route = record_io::from_value<IntentRoute>(value);
  if (!route) return std::nullopt;
  // `*route` is an lvalue, so without the move every text and list of the route would be copied.
  return std::move(*route);
}

RuntimeArtifact RuntimeArtifact::create(std::string type, std::string label,
                                        std::optional<std::string> path,
                                        std::optional<Json> metadata,
                                        std::optional<Json> payload) {
  RuntimeArtifact artifact;
  // The id and `created_at` come from two separate calls, so the time inside the id need not equal
  // `created_at`.
  artifact.id = make_id("artifact");
  artifact.type = std::move(type);
  artifact.label = std::move(label);
  artifact.path = std::move(path);
  artifact.metadata = std::move(metadata);
  artifact.payload = std::move(payload);
  artifact.created_at = now_i64();
  return artifact;
}

// A caller that adds the result to a task should append it at the end, since the background task
// list takes the last checkpoint as the latest.
RuntimeCheckpoint RuntimeCheckpoint::create(std::string type, std::string node_id,
                                            std::string summary, std::optional<Json> payload) {
  RuntimeCheckpoint checkpoint;
  checkpoint.id = make_id("task-checkpoint");
  checkpoint.type = std::move(type);
  checkpoint.node_id = std::move(node_id);
  checkpoint.summary = std::move(summary);
  checkpoint.payload = std::move(payload);
  checkpoint.created_at = now_i64();
  return checkpoint;
}

// Five of the parameters are texts or optional texts that convert silently, so swapped ids still
// compile; check the order at each call.
RuntimeTrace RuntimeTrace::create(std::string task_id, std::optional<std::string> runtime_id,
                                  std::optional<std::string> parent_runtime_id,
                                  std::optional<std::string> source_task_id,
                                  std::optional<std::string> node_id, std::string event_type,
                                  std::optional<Json> payload) {
  RuntimeTrace trace;
  trace.id = unique_ms();
  // Copied instead of read again, since a second reading could fall in the next millisecond and
  // the two would differ.
  trace.created_at = trace.id;
  trace.task_id = std::move(task_id);
  trace.runtime_id = std::move(runtime_id);
  trace.parent_runtime_id = std::move(parent_runtime_id);
  trace.source_task_id = std::move(source_task_id);
  trace.node_id = std::move(node_id);
  trace.event_type = std::move(event_type);
  trace.payload = std::move(payload);
  return trace;
}

}  // namespace vantor::runtime_records
