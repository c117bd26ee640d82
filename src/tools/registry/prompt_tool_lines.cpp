#include "tools/registry/prompt_tool_lines.h"

#include <fmt/format.h>

#include "tool_names/tool_packs.h"
#include "tools/catalog/action_tables.h"

namespace vantor::tools::registry {
namespace {

void append_prompt_line(std::string& lines, const std::string& line) {
  if (!lines.empty()) lines += '\n';
  lines += line;
}

}  // namespace

std::string prompt_tool_line(const catalog::ToolDescriptor& tool,
                             const std::optional<std::string>& capabilities) {
  std::string line = fmt::format("- {} | kind={} | requiresApproval={} | concurrencySafe={} | outputBudget={} chars",
                                 tool.name, catalog::tool_kind_name(tool.kind), tool.requires_approval,
                                 tool.concurrency_safe, tool.output_budget_chars);
  if (capabilities) {
    line += " | capabilities=";
    line += *capabilities;
  }
  return line;
}

std::optional<std::string> capability_summary_for_plan_tool(std::string_view tool_name,
                                                            const ToolRegistryPlan& plan) {
  if (tool_name == "Operate" && !plan.direct_app_cli_actions.empty()) {
    std::string summary = catalog::action_family_summary(plan.direct_app_cli_actions);
    if (summary.empty()) return std::nullopt;
    if (!plan.deferred_action_namespaces.empty()) {
      summary += " | deferred=";
      for (std::size_t i = 0; i < plan.deferred_action_namespaces.size(); ++i) {
        if (i > 0) summary += ',';
        summary += plan.deferred_action_namespaces[i];
      }
      summary += " | discover=tool_search";
    }
    return summary;
  }
  return catalog::tool_action_family_summary(tool_name, plan.runtime_mode);
}

std::string prompt_tool_lines_for_plan(const ToolRegistryPlan& plan) {
  std::string lines;
  for (const catalog::ToolDescriptor& tool : plan.visible_tools) {
    append_prompt_line(lines, prompt_tool_line(tool, capability_summary_for_plan_tool(tool.name, plan)));
  }
  return lines;
}

std::string prompt_tool_lines_for_session(const AppStore& store, std::string_view runtime_mode,
                                          std::optional<std::string_view> session_id) {
  return prompt_tool_lines_for_plan(build_tool_registry_plan_for_session(store, runtime_mode, session_id));
}

std::string prompt_tool_lines_for_runtime_mode(std::string_view runtime_mode) {
  std::string lines;
  const tool_names::ToolPack pack = tool_names::pack_for_runtime_mode(runtime_mode);
  for (std::string_view tool_name : tool_names::internal_tool_names(pack)) {
    auto tool = catalog::descriptor_by_name(tool_name);
    if (!tool) continue;
    append_prompt_line(lines, prompt_tool_line(*tool, catalog::tool_action_family_summary(tool_name, runtime_mode)));
  }
  return lines;
}

}  // namespace vantor::tools::registry
