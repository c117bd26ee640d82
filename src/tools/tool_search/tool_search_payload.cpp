#include "tools/tool_search/tool_search_payload.h"

#include "base/payload.h"
#include "mcp/tool_search.h"
#include "tools/tool_search/action_search.h"

namespace vantor::tools::tool_search {
namespace {

constexpr std::size_t kDefaultSearchLimit = 12;
constexpr std::size_t kMaxSearchLimit = 50;

std::size_t search_limit(const Json& arguments) {
  const Json* limit = json_member(&arguments, "limit");
  if (limit == nullptr || !limit->is_number_integer()) return kDefaultSearchLimit;
  if (!limit->is_number_unsigned() && limit->get<std::int64_t>() < 0) return kDefaultSearchLimit;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit->get<std::uint64_t>(), 1, kMaxSearchLimit));
}

bool include_direct_flag(const Json& arguments) {
  const Json* flag = json_member(&arguments, "includeDirect");
  if (flag == nullptr) flag = json_member(&arguments, "include_direct");
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

Json tool_search_payload(const ToolRegistryPlan& plan, const Json& arguments) {
  std::string query = payload_string(arguments, "query").value_or(payload_string(arguments, "q").value_or(""));
  const std::optional<std::string> namespace_filter = payload_string(arguments, "namespace");
  const std::size_t limit = search_limit(arguments);
  const bool include_direct = include_direct_flag(arguments);

  std::optional<std::string_view> filter;
  if (namespace_filter) filter = *namespace_filter;
  std::vector<action_search::ActionSearchResult> results = action_search::search_actions(
      plan.direct_app_cli_actions, plan.deferred_actions, query, filter, limit, include_direct);
  if (!include_direct && results.empty() &&
      (!plan.direct_app_cli_actions.empty() || !plan.direct_mcp_tools.empty())) {
    results = action_search::search_actions(plan.direct_app_cli_actions, plan.deferred_actions, query, filter,
                                            limit, true);
  }

  Json mcp_tools = Json::array();
  for (const mcp::McpToolSearchResult& hit :
       mcp::search_mcp_tools(plan.direct_mcp_tools, plan.deferred_mcp_tools, query, limit, include_direct)) {
    mcp_tools.push_back(mcp::to_json(hit));
  }

  Json direct = Json::array();
  Json deferred = Json::array();
  for (const action_search::ActionSearchResult& result : results) {
    (result.available_this_turn ? direct : deferred).push_back(action_search::to_json(result));
  }

  return Json{{"success", true},
              {"runtimeMode", plan.runtime_mode},
              {"query", query},
              {"namespace", namespace_filter ? Json(*namespace_filter) : Json()},
              {"limit", limit},
              {"directActions", std::move(direct)},
              {"deferredActions", std::move(deferred)},
              {"mcpTools", std::move(mcp_tools)},
              {"deferredNamespaces", plan.deferred_action_namespaces},
              {"deferredMcpNamespaces", plan.mcp_namespaces},
              {"routerPlan", plan.fingerprint}};
}

}  // namespace vantor::tools::tool_search
