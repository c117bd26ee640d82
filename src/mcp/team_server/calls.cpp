#include "mcp/team_server/calls.h"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "mcp/team_server/contracts.h"
#include "runtime/subagents/team_tools.h"

namespace vantor::mcp::team_server {
namespace {

constexpr std::string_view kArgumentsNotObject = "MCP tool arguments must be a JSON object";
constexpr std::string_view kArtifactMissing = "team_save_artifact requires artifact";
constexpr std::string_view kUnsupportedTool = "unsupported vantor-team MCP tool: ";
constexpr std::string_view kDefaultArtifactSummary = "Artifact saved by team member";

// The call's arguments as the host action takes them; fails only for a save without its
// artifact.
Result<Json> reshape_arguments(std::string_view tool_name, Json args) {
  if (tool_name == "team_claim_work_item") {
    if (!args.contains("status")) args["status"] = "running";
  } else if (tool_name == "team_save_artifact") {
    const auto artifact = args.find("artifact");
    if (artifact == args.end()) return fail(std::string(kArtifactMissing));
    Json taken = std::move(*artifact);
    args.erase(artifact);
    args["reportType"] = "artifact";
    args["status"] = "running";
    args["summary"] = payload_string(args, "summary").value_or(std::string(kDefaultArtifactSummary));
    args["artifacts"] = Json::array({std::move(taken)});
  }
  return args;
}

// The team tool action a tool call runs and the arguments it takes; fails as
// `execute_team_mcp_tool` does before any action runs.
struct HostCall {
  std::string action;
  Json arguments;
};

Result<HostCall> host_call(std::string_view tool_name, const Json& arguments) {
  if (!arguments.is_object()) return fail(std::string(kArgumentsNotObject));
  auto args = reshape_arguments(tool_name, arguments);
  if (!args) return fail(std::move(args.error()));
  for (auto& contract : team_mcp_tool_contracts()) {
    if (contract.name == tool_name) return HostCall{std::move(contract.host_action), std::move(*args)};
  }
  return fail(std::string(kUnsupportedTool) + std::string(tool_name));
}

}  // namespace

Json team_mcp_tools_list_response() {
  Json tools = Json::array();
  for (auto& contract : team_mcp_tool_contracts()) {
    tools.push_back(Json{{"name", std::move(contract.name)},
                         {"description", std::move(contract.description)},
                         {"inputSchema", std::move(contract.input_schema)}});
  }
  return Json{{"tools", std::move(tools)}};
}

Result<Json> execute_team_mcp_tool(store::AppStore& store, std::string_view tool_name, const Json& arguments) {
  auto call = host_call(tool_name, arguments);
  if (!call) return fail(std::move(call.error()));
  return runtime::subagents::team_tools::execute_team_tool(store, call->action, call->arguments);
}

std::optional<Result<Json>> read_team_mcp_tool(const store::AppStore& store, std::string_view tool_name, const Json& arguments) {
  auto call = host_call(tool_name, arguments);
  if (!call) return fail(std::move(call.error()));
  return runtime::subagents::team_tools::read_team_tool(store, call->action, call->arguments);
}

}  // namespace vantor::mcp::team_server
