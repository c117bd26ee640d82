#include "mcp/tool_exposure.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::mcp::tool_exposure {
namespace {

constexpr std::size_t kDefaultDirectLimit = 24;
constexpr std::size_t kMaxDirectLimit = 128;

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

  if (kept.size() <= limit) {
    exposure.exposure_mode = "direct";
    exposure.direct_tools = std::move(kept);
  } else {
    // More tools than the limit: the limit is a budget for all servers together, not a
    // per-server cliff. The tools the session names are offered first, then the others
    // in inventory order until the budget is spent; the rest stay callable and are found
    // through tool search.
    exposure.exposure_mode = "deferred";
    auto asks_direct = [&](const McpToolInfo& tool) {
      return !named_direct.empty() &&
             (named_direct.contains(tool.name) || named_direct.contains(tool.raw_tool_name) ||
              named_direct.contains(tool.server_id + ":" + tool.raw_tool_name));
    };
    std::vector<bool> direct(kept.size(), false);
    std::size_t chosen = 0;
    auto offer_while_room = [&](auto wanted) {
      for (std::size_t i = 0; i < kept.size() && chosen < limit; ++i) {
        if (!direct[i] && wanted(kept[i])) {
          direct[i] = true;
          ++chosen;
        }
      }
    };
    offer_while_room(asks_direct);
    offer_while_room([](const McpToolInfo&) { return true; });
    for (std::size_t i = 0; i < kept.size(); ++i) {
      (direct[i] ? exposure.direct_tools : exposure.deferred_tools).push_back(std::move(kept[i]));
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
