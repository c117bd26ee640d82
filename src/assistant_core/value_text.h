#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace vantor::assistant_core {

// The decimal text of an integer that fits a signed 64-bit value, a string's text as it
// is, and nothing for any other value (fractions, larger numbers, booleans, containers,
// null) or no value.
std::optional<std::string> value_to_i64_string(const std::optional<Json>& value);

}  // namespace vantor::assistant_core
