#include "mcp/server_requests.h"

#include <string>

#include <nlohmann/json.hpp>

namespace vantor::mcp {

Json mcp_client_capabilities(bool declares_roots) {
  Json capabilities = {{"elicitation", {{"form", Json::object()}}}};
  // Roots are declared only where the user chose folders: a server told of them takes
  // them in place of the folders it was started with (the reference filesystem server
  // does), so declaring them for every server would quietly change what each may reach.
  if (declares_roots) capabilities["roots"] = {{"listChanged", true}};
  return capabilities;
}

Json mcp_method_not_found(std::string_view method) {
  return Json{{"error", {{"code", -32601}, {"message", "Method not found: " + std::string(method)}}}};
}

}  // namespace vantor::mcp
