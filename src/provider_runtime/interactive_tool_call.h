// src/provider_runtime/interactive_tool_call.h
#pragma once

#include <string>

#include "json.h"

namespace vantor::runtime::types {

// One tool call the model asked for; the transport assembles it from streamed
// fragments and hands it to its caller, which owns it.
struct InteractiveToolCall {
  std::string id;
  std::string name;
  Json arguments;
};

}  // namespace vantor::runtime::types
