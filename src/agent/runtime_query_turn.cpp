#include "agent/runtime_query_turn.h"

#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace vantor::agent::query {

namespace {

std::string text_or_empty(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// The request, and when sub-agents produced outputs, their one-line summaries below it.
std::string runtime_query_model_text(const std::string& message, const std::optional<Json>& orchestration) {
  if (!orchestration || !orchestration->is_object()) return message;
  auto outputs = orchestration->find("outputs");
  if (outputs == orchestration->end() || !outputs->is_array() || outputs->empty()) return message;
  std::string lines;
  for (const Json& output : *outputs) {
    if (!output.is_object()) continue;
    auto role = output.find("roleId");
    if (role == output.end() || !role->is_string()) continue;
    if (!lines.empty()) lines += "\n";
    lines += "- " + role->get<std::string>() + ": " + text_or_empty(output, "summary");
  }
  return message + "\n\nSubagent orchestration summary:\n" + lines;
}

}  // namespace

PreparedRuntimeQueryTurn build_runtime_query_turn(std::optional<std::string> session_id,
                                                  const runtime_records::IntentRoute& route,
                                                  std::optional<Json> orchestration, std::string message,
                                                  ai_model_manager::ModelOverrides model_overrides) {
  ChatExchangeRequest request;
  request.message = runtime_query_model_text(message, orchestration);
  request.display_content = std::move(message);
  request.session_id = std::move(session_id);
  request.model_overrides = std::move(model_overrides);
  request.persist_user_message = true;
  request.turn_kind = ChatExchangeKind::RuntimeQuery;
  PreparedSessionAgentTurn::Routed routed{route, std::move(request), route.into_value(), std::move(orchestration)};
  return PreparedRuntimeQueryTurn{PreparedSessionAgentTurn{std::move(routed)}};
}

std::optional<RuntimeQueryCheckpointBundle> runtime_query_checkpoint_bundle(const PreparedSessionAgentTurn& turn) {
  const auto* routed = std::get_if<PreparedSessionAgentTurn::Routed>(&turn.form);
  if (!routed) return std::nullopt;
  return RuntimeQueryCheckpointBundle{routed->route.reasoning, routed->route_value, routed->orchestration_metadata};
}

const runtime_records::IntentRoute* runtime_query_route(const PreparedSessionAgentTurn& turn) {
  const auto* routed = std::get_if<PreparedSessionAgentTurn::Routed>(&turn.form);
  return routed ? &routed->route : nullptr;
}

}  // namespace vantor::agent::query
