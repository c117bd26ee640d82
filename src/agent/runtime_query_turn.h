#pragma once

// The session agent turn of a runtime query: the routed form of a prepared turn, whose
// model text carries the sub-agents' summary, and the checkpoint values the query
// records with the session after the turn.

#include <optional>
#include <string>

#include "agent/exchange.h"
#include "base/json.h"
#include "runtime_records/runtime_task.h"

namespace vantor::agent::query {

// A prepared turn of the routed form (kind RuntimeQuery). Built only by
// `build_runtime_query_turn`.
struct PreparedRuntimeQueryTurn {
  PreparedSessionAgentTurn turn;
};

// What the query stores and announces after the turn: the route's reasoning, the route
// as JSON and the orchestration result when sub-agents ran.
struct RuntimeQueryCheckpointBundle {
  std::string route_reasoning;
  Json route_value;
  std::optional<Json> orchestration_metadata;
};

// The runtime-query turn of a request. The display text is the request; the model text
// is the request, followed, when the orchestration has a non-empty "outputs" array, by
// "\n\nSubagent orchestration summary:\n" and one "- roleId: summary" line per output
// that names a role.
PreparedRuntimeQueryTurn build_runtime_query_turn(std::optional<std::string> session_id,
                                                  const runtime_records::IntentRoute& route,
                                                  std::optional<Json> orchestration, std::string message,
                                                  ai_model_manager::ModelOverrides model_overrides);

// The bundle of a routed turn; none for a plain chat turn.
std::optional<RuntimeQueryCheckpointBundle> runtime_query_checkpoint_bundle(const PreparedSessionAgentTurn& turn);

// The route a routed turn carries; none for a plain chat turn.
const runtime_records::IntentRoute* runtime_query_route(const PreparedSessionAgentTurn& turn);

}  // namespace vantor::agent::query
