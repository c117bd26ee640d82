#include "mcp/input_requests.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "mcp/transport.h"

namespace vantor::mcp {

Result<Json> mcp_input_responses(McpAbortSignal& abort, const Json& input_requests) {
  Json responses = Json::object();
  if (!input_requests.is_object()) return responses;
  for (const auto& [key, request] : input_requests.items()) {
    const auto method = request.is_object() ? request.find("method") : request.end();
    if (!request.is_object() || method == request.end() || !method->is_string()) {
      return fail(fmt::format("MCP server's input request `{}` names no method", text_snippet(key, 80)));
    }
    Json answer = abort.serve_server_request(method->get_ref<const std::string&>(), request.value("params", Json::object()));
    if (auto result = answer.find("result"); result != answer.end()) {
      responses[key] = std::move(*result);
      continue;
    }
    const std::string said = answer.contains("error") ? answer["error"].value("message", "") : std::string();
    return fail(fmt::format("MCP server asked for `{}`, which this program does not answer: {}",
                            text_snippet(method->get_ref<const std::string&>(), 80), said));
  }
  return responses;
}

}  // namespace vantor::mcp
