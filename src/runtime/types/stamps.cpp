#include "runtime/types/stamps.h"

#include <algorithm>

#include <fmt/format.h>

#include "clock.h"

namespace vantor::runtime::types::detail {

std::int64_t stamp_now_ms() { return std::max<std::int64_t>(0, now_ms()); }

std::string stamp_id(std::string_view prefix, std::int64_t epoch_ms) {
  return fmt::format("{}-{}", prefix, std::max<std::int64_t>(0, epoch_ms));
}

std::string stamp_id_now(std::string_view prefix) { return stamp_id(prefix, stamp_now_ms()); }

}  // namespace vantor::runtime::types::detail
