#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/payload.h"

namespace vantor::commands::runtime_channel {

// The "limit" of the runtime views: a JSON integer of 0 or more. A negative number, a
// fraction, a text or anything else is no limit.
inline std::optional<std::size_t> runtime_view_limit(const Json& payload) {
  auto limit = payload_field(payload, "limit");
  if (!limit || !limit->is_number_integer()) return std::nullopt;
  if (limit->is_number_unsigned()) return static_cast<std::size_t>(limit->get<std::uint64_t>());
  const auto value = limit->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::size_t>(value);
}

}  // namespace vantor::commands::runtime_channel
