#pragma once

#include <string>

#include <nlohmann/json.hpp>  // held by value

#include "base/json.h"

namespace vantor::runtime::interactive_loop {

// What one executed tool call of an interactive turn amounted to, as the loop guard
// compares rounds: the tool's name, its arguments (in canonical form), whether it
// succeeded, and a short snippet of its result text.
struct InteractiveToolOutcomeDigest {
  std::string name;
  Json arguments;
  bool success = false;
  std::string summary;

  bool operator==(const InteractiveToolOutcomeDigest&) const = default;
};

// The JSON value form {"arguments", "name", "success", "summary"}.
Json to_value_json(const InteractiveToolOutcomeDigest& digest);

}  // namespace vantor::runtime::interactive_loop
