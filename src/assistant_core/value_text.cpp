#include "assistant_core/value_text.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace vantor::assistant_core {

std::optional<std::string> value_to_i64_string(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return std::to_string(value->get<std::int64_t>());
  }
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::to_string(number);
  }
  if (value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

}  // namespace vantor::assistant_core
