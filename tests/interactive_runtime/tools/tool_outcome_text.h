#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "interactive_runtime/tools/tool_outcome.h"

namespace vantor::interactive_runtime::test {

// One line for an internal tool's outcome: the compact value, or the error text after
// "enveloped: " or "plain: ", so a table can name the expected outcome in one string.
inline std::string tool_outcome_text(const InternalToolResult& result) {
  if (result) return result->dump();
  return (result.error().enveloped ? "enveloped: " : "plain: ") + result.error().text;
}

}  // namespace vantor::interactive_runtime::test
