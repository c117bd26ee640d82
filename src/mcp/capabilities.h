#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::mcp {

// The replies a server gave at connection time (and since, for stdio lists): complete
// JSON-RPC reply messages, an "error" reply included; absent when never answered.
struct McpCapabilitySnapshot {
  std::string connection_strategy;  // "persistent" (stdio) or "stateless" (HTTP)
  std::optional<Json> initialize_response;
  std::optional<Json> tools_response;
  std::optional<Json> resources_response;
  std::optional<Json> resource_templates_response;

  // A copy of the stored reply of "initialize", "tools/list", "resources/list" or
  // "resources/templates/list"; nothing for other methods or a missing reply.
  std::optional<Json> cached_response(std::string_view method) const;
  // Stores the reply of one of those four methods; others are ignored.
  void apply_method_response(std::string_view method, Json response);
  // "initialized {server} ({protocol}) · tools N · resources N · templates N · {strategy}".
  std::string detail_text(std::string_view fallback_server_name) const;
};

// Whether the method's reply is kept in the snapshot ("initialize" and the three lists).
bool is_capability_method(std::string_view method);

// Length of the array at `/result/{member}` of a reply, 0 when there is none.
std::size_t mcp_reply_array_count(const std::optional<Json>& reply, std::string_view member);

// {"connectionStrategy", "initializeResponse", "resourceTemplatesResponse",
// "resourcesResponse", "toolsResponse"}, absent replies as null.
Json to_json(const McpCapabilitySnapshot& snapshot);

}  // namespace vantor::mcp
