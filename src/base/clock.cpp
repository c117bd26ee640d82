#include "base/clock.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace vantor {

std::int64_t now_ms() {
  using namespace std::chrono;
  const std::int64_t reading =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(reading, 0);
}

std::int64_t now_i64() { return now_ms(); }

std::string now_iso() { return std::to_string(now_ms()); }

std::string make_id(std::string_view prefix) { return fmt::format("{}-{}", prefix, now_ms()); }

std::int64_t monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace vantor
