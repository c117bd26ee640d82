#pragma once

#include <cstdint>

namespace vantor {

// For tests of code that must cope with a clock standing on one millisecond: while an
// instance lives, `now_ms()` reads `pinned_ms` and `unique_ms()` (so `make_id`) hands
// out that same value again, the one case in which ids made by this process repeat.
// Not nestable; once it is gone, later ids stay above the pinned value.
class ScopedClockPin {
 public:
  explicit ScopedClockPin(std::int64_t pinned_ms);
  ~ScopedClockPin();
  ScopedClockPin(const ScopedClockPin&) = delete;
  ScopedClockPin& operator=(const ScopedClockPin&) = delete;
};

}  // namespace vantor
