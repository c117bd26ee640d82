#pragma once

#include <string>

#include <nlohmann/json.hpp>  // held by value

#include "base/json.h"

namespace vantor::runtime_records {

// One tool call the model asked for in an interactive turn; the transport assembles it
// from streamed fragments and hands it to its caller, which owns it.
struct InteractiveToolCall {
  std::string id;
  std::string name;
  Json arguments;
};

}  // namespace vantor::runtime_records
