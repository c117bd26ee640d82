#include "tools/output_budget.h"

#include "base/text_helpers.h"
#include "tool_names/tool_packs.h"

namespace vantor::tools {
namespace {

constexpr std::uint64_t kBudgetWithoutDescriptor = 8000;

bool pack_lists(std::span<const std::string_view> names, std::string_view tool_name) {
  for (std::string_view name : names) {
    if (name == tool_name) return true;
  }
  return false;
}

}  // namespace

std::optional<catalog::ToolDescriptor> descriptor_by_name_for_runtime_mode(std::string_view runtime_mode,
                                                                           std::string_view tool_name) {
  const families::ToolPack pack = families::pack_for_runtime_mode(runtime_mode);
  if (pack_lists(families::internal_tool_names(pack), tool_name) ||
      pack_lists(families::model_facing_tool_names(pack), tool_name)) {
    return catalog::descriptor_by_name(tool_name);
  }
  return std::nullopt;
}

BudgetedToolOutput apply_output_budget(std::string_view runtime_mode, std::string_view tool_name,
                                       std::string_view text) {
  const auto descriptor = descriptor_by_name_for_runtime_mode(runtime_mode, tool_name);
  const std::uint64_t budget = descriptor ? descriptor->output_budget_chars : kBudgetWithoutDescriptor;
  if (char_count(text) <= budget) return {std::string(text), false};
  std::string cut(take_chars(text, static_cast<std::size_t>(budget)));
  cut += kToolResultBudgetNote;
  return {std::move(cut), true};
}

}  // namespace vantor::tools
