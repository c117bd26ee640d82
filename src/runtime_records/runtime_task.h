#pragma once

// Runtime tasks: one routed agent goal with its lineage, routing decision, step graph,
// artifacts, checkpoints and times, plus the task traces kept in a list of their own.
//
// Every record is written with all of its keys in declaration order (an absent value as
// null) and read back by the shared record rules: unknown keys are skipped, a repeated
// key or a value of the wrong JSON type fails, a missing key takes the member's default.
// Times are epoch milliseconds held as JSON integers. Read and write them through
// record_io (`from_text`, `to_ordered`, `to_value`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>  // the records hold JSON values by value

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::runtime_records {

// The confidence of a route. JSON has no NaN, so a value that is not finite is written
// as null; a null read back is taken as 0.0 instead of failing the stored task (and with
// it the whole store document) that holds the route.
struct RouteConfidence {
  double value = 0.0;

  RouteConfidence() = default;
  RouteConfidence(double number) : value(number) {}  // NOLINT: used like a double
  operator double() const { return value; }           // NOLINT: used like a double
};

// The routing decision taken for one request; also handed around as a JSON value.
struct IntentRoute {
  std::string intent;
  std::vector<std::string> secondary_intents;
  std::string goal;
  std::vector<std::string> deliverables;
  std::vector<std::string> required_capabilities;
  std::string recommended_role;
  bool requires_long_running_task = false;
  bool requires_multi_agent = false;
  bool requires_human_approval = false;
  RouteConfidence confidence;
  std::string reasoning;
  std::string source;

  // The route as a JSON object with its twelve keys (sorted, like every JSON value).
  Json into_value() const;
  // Reads a route from a copy of `value`; nothing when it is not a readable route
  // (the reason is dropped). An empty object gives the empty route.
  static std::optional<IntentRoute> from_value(const Json& value);

  bool operator==(const IntentRoute&) const = default;
};
VANTOR_DECLARE_RECORD_IO(IntentRoute);

// One step of a task's graph.
struct RuntimeNode {
  std::string id;
  std::string type;
  std::string status;
  std::string title;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> summary;
  std::optional<std::string> error;

  bool operator==(const RuntimeNode&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeNode);

// One output of a task.
struct RuntimeArtifact {
  std::string id;
  std::string type;
  std::string label;
  std::optional<std::string> path;
  std::optional<Json> metadata;
  std::optional<Json> payload;
  std::int64_t created_at = 0;

  // A new artifact with the id "artifact-<epoch ms>", created now.
  static RuntimeArtifact create(std::string type, std::string label,
                                std::optional<std::string> path, std::optional<Json> metadata,
                                std::optional<Json> payload);

  bool operator==(const RuntimeArtifact&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeArtifact);

// One checkpoint inside a task. Its type is also read under "checkpointType".
struct RuntimeCheckpoint {
  std::string id;
  std::string type;
  std::string node_id;
  std::string summary;
  std::optional<Json> payload;
  std::int64_t created_at = 0;

  // A new checkpoint with the id "task-checkpoint-<epoch ms>", created now.
  static RuntimeCheckpoint create(std::string type, std::string node_id, std::string summary,
                                  std::optional<Json> payload);

  bool operator==(const RuntimeCheckpoint&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeCheckpoint);

// One routed agent goal (store list "runtimeTasks").
struct RuntimeTask {
  std::string id;
  std::optional<std::string> runtime_id;
  std::optional<std::string> parent_runtime_id;
  std::optional<std::string> parent_task_id;
  std::optional<std::string> root_task_id;
  std::vector<std::string> child_task_ids;
  std::optional<std::string> aggregation_status;
  std::string task_type;
  std::string status;
  std::string runtime_mode;
  std::optional<std::string> owner_session_id;
  std::optional<std::string> intent;
  std::optional<std::string> role_id;
  std::optional<std::string> goal;
  std::optional<std::string> current_node;
  std::optional<IntentRoute> route;
  std::vector<RuntimeNode> graph;
  std::vector<RuntimeArtifact> artifacts;
  std::vector<RuntimeCheckpoint> checkpoints;
  std::optional<Json> metadata;
  std::optional<std::string> last_error;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> completed_at;

  bool operator==(const RuntimeTask&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeTask);

// One trace event of a task (store list "runtimeTaskTraces"). `id` is the creation time,
// so traces made within one millisecond share it.
struct RuntimeTrace {
  std::int64_t id = 0;
  std::string task_id;
  std::optional<std::string> runtime_id;
  std::optional<std::string> parent_runtime_id;
  std::optional<std::string> source_task_id;
  std::optional<std::string> node_id;
  std::string event_type;
  std::optional<Json> payload;
  std::int64_t created_at = 0;

  // A trace stamped now: `id` and `created_at` from one reading of the clock.
  static RuntimeTrace create(std::string task_id, std::optional<std::string> runtime_id,
                             std::optional<std::string> parent_runtime_id,
                             std::optional<std::string> source_task_id,
                             std::optional<std::string> node_id, std::string event_type,
                             std::optional<Json> payload);

  bool operator==(const RuntimeTrace&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeTrace);

// The description of a sub-agent role, kept under the metadata key "subagentRoleSpec"
// of the child tasks a spawner creates. Only ever written.
struct RuntimeSubagentRoleSpec {
  std::string role_id;
  std::string purpose;
  std::string handoff_contract;
  std::string output_schema;
  std::string system_prompt;

  bool operator==(const RuntimeSubagentRoleSpec&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeSubagentRoleSpec);

}  // namespace vantor::runtime_records
