#include "base/clock.h"
#include "base/clock_pin.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace vantor {

namespace {
// -1 while no test pins the clock.
constinit std::atomic<std::int64_t> g_pinned_ms{-1};
}  // namespace

std::int64_t now_ms() {
  if (const std::int64_t pinned = g_pinned_ms.load(std::memory_order_relaxed); pinned >= 0) return pinned;
  using namespace std::chrono;
  const std::int64_t reading =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(reading, 0);
}

std::int64_t now_i64() { return now_ms(); }

std::string now_iso() { return std::to_string(now_ms()); }

std::int64_t UniqueMillis::next(std::int64_t reading_ms) {
  std::int64_t previous = last_.load(std::memory_order_relaxed);
  std::int64_t chosen;
  do {
    chosen = std::max(reading_ms, previous + 1);
  } while (!last_.compare_exchange_weak(previous, chosen, std::memory_order_relaxed));
  return chosen;
}

namespace {
// Constant-initialised, so it exists before any static constructor and the crash path
// never runs a guarded initialisation.
constinit UniqueMillis g_process_unique_millis;
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
}  // namespace

std::int64_t unique_ms() {
  if (const std::int64_t pinned = g_pinned_ms.load(std::memory_order_relaxed); pinned >= 0) return pinned;
  return g_process_unique_millis.next(now_ms());
}

ScopedClockPin::ScopedClockPin(std::int64_t pinned_ms) {
  g_pinned_ms.store(std::max<std::int64_t>(pinned_ms, 0), std::memory_order_relaxed);
}

ScopedClockPin::~ScopedClockPin() {
  const std::int64_t pinned = g_pinned_ms.exchange(-1, std::memory_order_relaxed);
  // Later ids stay above every value handed out while pinned.
  g_process_unique_millis.next(pinned);
}

std::string make_id(std::string_view prefix) { return fmt::format("{}-{}", prefix, unique_ms()); }

std::int64_t monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace vantor
