#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime_records/interactive_tool_call.h"

namespace vantor::runtime_records {

// The model's answer of one interactive round, as every protocol runtime hands it to
// the turn loop.
struct ProviderTurnOutput {
  std::string content;    // may be empty
  std::string reasoning;  // may be empty; streamed reasoning was already shown live
  std::vector<InteractiveToolCall> tool_calls;  // in the model's order
  // A streamed request failed and the answer came from a plain retry, so its reasoning
  // has not been shown yet and the loop emits it as a thought.
  bool fell_back = false;
  // Why the model stopped, as its protocol words it ("stop", "length", "max_tokens",
  // "MAX_TOKENS", ...); absent when the answer did not say.
  std::optional<std::string> finish_reason;
};

}  // namespace vantor::runtime_records
