#pragma once

#include <expected>
#include <string>
#include <utility>

#include "base/json.h"

namespace vantor::interactive_runtime {

// A failed call of one of the runtime's own tools ("resource", "editor"). The executor
// wraps an enveloped failure in the error envelope the model knows; a plain one (bad
// arguments, paths, file-system errors, guards) reaches the model as the text alone.
struct InternalToolError {
  std::string text;
  bool enveloped = false;
};

using InternalToolResult = std::expected<Json, InternalToolError>;

inline std::unexpected<InternalToolError> enveloped_tool_error(std::string text) {
  return std::unexpected<InternalToolError>(InternalToolError{std::move(text), true});
}

inline std::unexpected<InternalToolError> plain_tool_error(std::string text) {
  return std::unexpected<InternalToolError>(InternalToolError{std::move(text), false});
}

}  // namespace vantor::interactive_runtime
