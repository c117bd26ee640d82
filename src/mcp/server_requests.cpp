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

Result<Json> parse_server_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return parsed;
  const auto method = parsed->find("method");
  const auto params = parsed->find("params");
  if (method == parsed->end() || *method != "elicitation/create" || params == parsed->end() || !params->is_object()) {
    return parsed;
  }
  const OrderedJson ordered = OrderedJson::parse(text, nullptr, false);
  const OrderedJson::json_pointer where("/params/requestedSchema/properties");
  if (ordered.is_discarded() || !ordered.contains(where) || !ordered.at(where).is_object()) return parsed;
  Json names = Json::array();
  for (const auto& [name, field] : ordered.at(where).items()) names.push_back(name);
  (*params)[kFormFieldOrderKey] = std::move(names);
  return parsed;
}

}  // namespace vantor::mcp
