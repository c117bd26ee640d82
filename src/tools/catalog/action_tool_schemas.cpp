#include "tools/catalog/action_tool_schemas.h"

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/catalog/operate_input_schema.h"
#include "tools/catalog/resource_family_schema.h"
#include "tools/catalog/schema_blocks.h"
#include "tools/catalog/tool_descriptors.h"

namespace vantor::tools::catalog {
namespace {



// The generic verb an action's short name stands for; empty when it has none.
std::string_view verb_of(std::string_view short_name) {
  struct Mapping {
    std::string_view verb;
    std::initializer_list<std::string_view> short_names;
  };
  static const Mapping kMappings[] = {
      {"get",
       {"get", "read", "fetch", "stats", "query", "bundle", "sessions", "readCurrent",
        "oauthStatus", "getCheckpoints", "getToolResults"}},
      {"list", {"list", "listTools", "listResources", "listResourceTemplates"}},
      {"search", {"search"}},
      {"create", {"add", "send", "spawn", "create", "preview", "request", "createProject"}},
      {"update", {"update", "submit", "writeCurrent"}},
      {"delete", {"delete", "deny", "disconnect", "disconnectAll"}},
      {"run", {"call", "invoke", "execute"}},
      {"generate", {"generate"}},
      {"speech", {"speech"}},
      {"transcribe", {"transcribe"}},
      {"confirm", {"confirm", "approve"}},
      {"cancel", {"cancel"}},
      {"resume", {"resume"}},
      {"install", {"save", "install", "importLocal"}},
      {"verify", {"test", "verify", "detect", "inspect", "diagnose", "discover", "discoverLocal"}},
  };
  for (const Mapping& mapping : kMappings) {
    for (std::string_view name : mapping.short_names) {
      if (name == short_name) return mapping.verb;
    }
  }
  return {};
}

Json operation_verbs(std::span<const ActionDescriptor> actions) {
  Json verbs = Json::array();
  if (actions.empty()) {
    for (std::string_view verb :
         {"list", "get", "search", "create", "update", "delete", "run", "generate", "speech",
          "transcribe", "export", "confirm", "cancel", "resume", "install", "verify"}) {
      verbs.push_back(verb);
    }
    return verbs;
  }
  std::set<std::string_view> found;
  for (const ActionDescriptor& action : actions) {
    std::size_t dot = action.name.rfind('.');
    std::string_view short_name =
        dot == std::string_view::npos ? action.name : action.name.substr(dot + 1);
    std::string_view verb = verb_of(short_name);
    if (!verb.empty()) found.insert(verb);
  }
  if (found.empty()) found.insert("get");
  for (std::string_view verb : found) verbs.push_back(verb);
  return verbs;
}

}  // namespace

Json build_action_tool_schema(std::string_view tool_name, std::string_view tool_description,
                              std::span<const ActionDescriptor> actions) {
  std::string catalogue;
  Json names = Json::array();
  for (const ActionDescriptor& action : actions) {
    if (!names.empty()) catalogue += "; ";
    catalogue.append(action.name).append(": ").append(action.description);
    names.push_back(action.name);
  }
  Json parameters{
      {"type", "object"},
      {"properties",
       {{"action",
         {{"type", "string"},
          {"enum", std::move(names)},
          {"description", "Structured action name. Available actions: " + catalogue}}},
        {"payload",
         {{"type", "object"},
          {"description",
           "Structured arguments for the selected action. Field requirements are validated by "
           "the host for the specific action."},
          {"additionalProperties", true}}}}},
      {"required", Json::array({"action"})},
      {"additionalProperties", false}};
  return function_schema(tool_name, tool_description, std::move(parameters));
}

Json vantor_tool_schema(std::span<const ActionDescriptor> actions) {
  Json operation{{"type", "string"},
                 {"enum", operation_verbs(actions)},
                 {"description",
                  "Generic operation for the selected resource. The host maps this stable verb to "
                  "the existing action contract."}};
  Json id{{"type", "string"},
          {"description",
           "Optional target id, such as subject id, draft id, job id, MCP server id, or runtime "
           "task id."}};
  Json parameters{{"type", "object"},
                  {"properties",
                   {{"resource", vantor_resource_schema_for_actions(actions)},
                    {"operation", std::move(operation)},
                    {"id", std::move(id)},
                    {"input", vantor_input_schema()}}},
                  {"required", Json::array({"resource", "operation"})},
                  {"additionalProperties", false}};
  return function_schema("Operate", descriptor_text("Operate"), std::move(parameters));
}

Json tool_search_schema() {
  std::vector<SchemaProperty> properties;
  properties.emplace_back("query", string_schema("Free-text action, namespace, or capability query."));
  properties.emplace_back(
      "namespace",
      string_schema("Optional action namespace filter, such as memory, mcp, or cli_runtime."));
  properties.emplace_back("limit", integer_schema("Maximum actions to return.", 1, 50));
  properties.emplace_back(
      "includeDirect",
      Json{{"type", "boolean"},
           {"description", "Also include direct actions already exposed in this turn."}});
  return function_schema("tool_search", descriptor_text("tool_search"),
                         object_schema(std::move(properties)));
}

}  // namespace vantor::tools::catalog
