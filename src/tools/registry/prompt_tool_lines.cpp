#include "tools/registry/prompt_tool_lines.h"

#include <mutex>

#include <fmt/format.h>

#include "tool_names/tool_packs.h"
#include "tools/catalog/action_tables.h"

namespace vantor::tools::registry {
namespace {

void append_prompt_line(std::string& lines, const std::string& line) {
  if (!lines.empty()) lines += '\n';
  lines += line;
}

// Everything of a plan its prompt lines are made of, in one text: the mode, each visible
// tool's shown fields, each direct action's name, family and kind, and the deferred
// families. The rest of a line comes from the program's own tables.
std::string prompt_lines_key(const ToolRegistryPlan& plan) {
  constexpr char kUnit = '\x1f';
  std::string key = plan.runtime_mode;
  for (const catalog::ToolDescriptor& tool : plan.visible_tools) {
    key += kUnit;
    key += tool.name;
    key += kUnit;
    key += std::to_string(static_cast<int>(tool.kind));
    key += tool.requires_approval ? 'a' : '-';
    key += tool.concurrency_safe ? 'c' : '-';
    key += std::to_string(tool.output_budget_chars);
  }
  key += '\x1e';
  for (const catalog::ActionDescriptor& action : plan.direct_app_cli_actions) {
    key += kUnit;
    key += action.name;
    key += kUnit;
    key += action.namespace_;
    key += action.mutating ? 'm' : '-';
  }
  key += '\x1e';
  for (const std::string& family : plan.deferred_action_namespaces) {
    key += kUnit;
    key += family;
  }
  return key;
}

// The lines made last, with what they were made of. Every round's system prompt lists
// the session's tools, and from one round to the next they seldom change; lines of any
// other plan are made anew.
struct KeptPromptLines {
  std::mutex mutex;
  std::string key;
  std::string lines;
};

KeptPromptLines& kept_prompt_lines() {
  static auto* kept = new KeptPromptLines();  // outlives every caller
  return *kept;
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
  std::string key = prompt_lines_key(plan);
  KeptPromptLines& kept = kept_prompt_lines();
  {
    std::lock_guard lock(kept.mutex);
    if (kept.key == key) return kept.lines;
  }
  std::string lines;
  for (const catalog::ToolDescriptor& tool : plan.visible_tools) {
    append_prompt_line(lines, prompt_tool_line(tool, capability_summary_for_plan_tool(tool.name, plan)));
  }
  std::lock_guard lock(kept.mutex);
  kept.key = std::move(key);
  kept.lines = lines;
  return lines;
}

std::string prompt_tool_lines_for_session(const store::AppStore& store, std::string_view runtime_mode,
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
