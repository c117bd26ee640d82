#include "mcp/capabilities.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantor::mcp {
namespace {

std::optional<Json> McpCapabilitySnapshot::*cached_field(std::string_view method) {
  if (method == "initialize") return &McpCapabilitySnapshot::initialize_response;
  if (method == "tools/list") return &McpCapabilitySnapshot::tools_response;
  if (method == "resources/list") return &McpCapabilitySnapshot::resources_response;
  if (method == "resources/templates/list") return &McpCapabilitySnapshot::resource_templates_response;
  return nullptr;
}

Json optional_json(const std::optional<Json>& value) { return value ? *value : Json(); }

std::optional<std::string> reply_string(const std::optional<Json>& reply, std::string_view member,
                                        std::string_view inner = {}) {
  if (!reply) return std::nullopt;
  const Json* value = json_member(json_member(&*reply, "result"), member);
  if (!inner.empty()) value = json_member(value, inner);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

bool is_capability_method(std::string_view method) { return cached_field(method) != nullptr; }

std::optional<Json> McpCapabilitySnapshot::cached_response(std::string_view method) const {
  auto field = cached_field(method);
  if (field == nullptr) return std::nullopt;
  return this->*field;
}

void McpCapabilitySnapshot::apply_method_response(std::string_view method, Json response) {
  if (auto field = cached_field(method)) this->*field = std::move(response);
}

std::size_t mcp_reply_array_count(const std::optional<Json>& reply, std::string_view member) {
  if (!reply) return 0;
  const Json* value = json_member(json_member(&*reply, "result"), member);
  return value != nullptr && value->is_array() ? value->size() : 0;
}

std::string McpCapabilitySnapshot::detail_text(std::string_view fallback_server_name) const {
  const std::string server =
      reply_string(initialize_response, "serverInfo", "name").value_or(std::string(fallback_server_name));
  const std::string protocol = reply_string(initialize_response, "protocolVersion").value_or("unknown");
  return fmt::format("initialized {} ({}) \u00b7 tools {} \u00b7 resources {} \u00b7 templates {} \u00b7 {}",
                     server, protocol, mcp_reply_array_count(tools_response, "tools"),
                     mcp_reply_array_count(resources_response, "resources"),
                     mcp_reply_array_count(resource_templates_response, "resourceTemplates"),
                     connection_strategy);
}

Json to_json(const McpCapabilitySnapshot& snapshot) {
  return Json{{"connectionStrategy", snapshot.connection_strategy},
              {"initializeResponse", optional_json(snapshot.initialize_response)},
              {"resourceTemplatesResponse", optional_json(snapshot.resource_templates_response)},
              {"resourcesResponse", optional_json(snapshot.resources_response)},
              {"toolsResponse", optional_json(snapshot.tools_response)}};
}

}  // namespace vantor::mcp
