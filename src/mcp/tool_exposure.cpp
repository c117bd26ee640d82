#include "mcp/tool_exposure.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::mcp::tool_exposure {
namespace {

constexpr std::size_t kDefaultDirectLimit = 24;
constexpr std::size_t kMaxDirectLimit = 128;
constexpr std::size_t kMaxToolsPerServerForAllDirect = 12;

std::size_t direct_limit_option(const Json* options) {
  if (options == nullptr || !options->is_object()) return kDefaultDirectLimit;
  auto found = options->find("maxDirectMcpTools");
  if (found == options->end()) return kDefaultDirectLimit;
  if (found->is_number_unsigned()) {
    return std::clamp<std::uint64_t>(found->get<std::uint64_t>(), 1, kMaxDirectLimit);
  }
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return std::clamp<std::int64_t>(found->get<std::int64_t>(), 1, kMaxDirectLimit);
  }
  return kDefaultDirectLimit;
}

std::set<std::string, std::less<>> string_set_option(const Json* options, std::string_view key) {
  std::set<std::string, std::less<>> values;
  if (options == nullptr || !options->is_object()) return values;
  auto found = options->find(key);
  if (found == options->end() || !found->is_array()) return values;
  for (const Json& entry : *found) {
    if (!entry.is_string()) continue;
    std::string_view trimmed = trim_text(entry.get_ref<const std::string&>());
    if (!trimmed.empty()) values.emplace(trimmed);
  }
  return values;
}

}  // namespace

McpToolExposure build_mcp_tool_exposure(const McpToolInventorySnapshot* inventory,
                                        const Json* options) {
  McpToolExposure exposure;
  if (inventory == nullptr || inventory->tools.empty()) return exposure;

  const std::size_t limit = direct_limit_option(options);
  const auto named_direct = string_set_option(options, "directMcpTools");
  const auto enabled_servers = string_set_option(options, "enabledMcpServers");

  std::vector<McpToolInfo> kept;
  for (const McpToolInfo& tool : inventory->tools) {
    if (enabled_servers.empty() || enabled_servers.contains(tool.server_id)) kept.push_back(tool);
  }
  if (kept.empty()) return exposure;

  std::map<std::string_view, std::size_t> per_server;
  std::size_t largest_server = 0;
  for (const McpToolInfo& tool : kept) {
    largest_server = std::max(largest_server, ++per_server[tool.server_id]);
  }

  if (kept.size() <= limit && largest_server <= kMaxToolsPerServerForAllDirect) {
    exposure.exposure_mode = "direct";
    exposure.direct_tools = std::move(kept);
  } else {
    exposure.exposure_mode = "deferred";
    for (McpToolInfo& tool : kept) {
      const bool asks_direct = !named_direct.empty() &&
                               (named_direct.contains(tool.name) ||
                                named_direct.contains(tool.raw_tool_name) ||
                                named_direct.contains(tool.server_id + ":" + tool.raw_tool_name));
      if (asks_direct && exposure.direct_tools.size() < limit) {
        exposure.direct_tools.push_back(std::move(tool));
      } else {
        exposure.deferred_tools.push_back(std::move(tool));
      }
    }
  }

  std::set<std::string> namespaces;
  for (McpToolInfo& tool : exposure.direct_tools) {
    tool.deferred = false;
    namespaces.insert(tool.server_id);
  }
  for (McpToolInfo& tool : exposure.deferred_tools) {
    tool.deferred = true;
    namespaces.insert(tool.server_id);
  }
  exposure.namespaces.assign(namespaces.begin(), namespaces.end());
  return exposure;
}

}  // namespace vantor::mcp::tool_exposure
