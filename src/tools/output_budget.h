#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/catalog/tool_descriptors.h"

namespace vantor::tools {

// The catalogue descriptor of a tool that belongs to the runtime mode's pack (one of its
// internal or model-facing names, compared exactly); nothing for any other tool, MCP
// tools and "tool_search" included.
std::optional<catalog::ToolDescriptor> descriptor_by_name_for_runtime_mode(std::string_view runtime_mode,
                                                                           std::string_view tool_name);

struct BudgetedToolOutput {
  std::string text;
  bool truncated = false;
};

// The note appended to a cut result.
inline constexpr std::string_view kToolResultBudgetNote = "\n\n[truncated by ToolResultBudget]";

// A tool result cut to the tool's output budget in characters (8000 for a tool without
// a descriptor in the mode): unchanged when it fits. A JSON object or array that does
// not fit stays valid JSON within the budget: the answer's members come first and
// bookkeeping last, bookkeeping is left out first, long texts are shortened from the
// end of the document (each ending in the note with the count of characters cut), and
// a closing "toolResultBudget" member says what was cut. Any other text becomes its
// first budget characters followed by the note. Never splits a character.
BudgetedToolOutput apply_output_budget(std::string_view runtime_mode, std::string_view tool_name,
                                       std::string_view text);

}  // namespace vantor::tools
