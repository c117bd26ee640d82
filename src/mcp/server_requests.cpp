#include "mcp/server_requests.h"

#include <string>

#include <nlohmann/json.hpp>

namespace vantor::mcp {

Json mcp_client_capabilities() {
  // Roots are not declared: a server told of them takes them in place of the folders the
  // user started it with (the reference filesystem server does), so declaring them would
  // quietly change what every such server may reach. A server that asks anyway is
  // answered with the workspace folder.
  return Json{{"elicitation", {{"form", Json::object()}}}};
}

Json mcp_method_not_found(std::string_view method) {
  return Json{{"error", {{"code", -32601}, {"message", "Method not found: " + std::string(method)}}}};
}

}  // namespace vantor::mcp
