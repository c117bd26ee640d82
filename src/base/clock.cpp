#include "base/clock.h"
#include "base/clock_pin.h"
#include "base/id_floor.h"

#include <algorithm>
#include <charconv>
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
// The latest millisecond value found in an id read back from a file (see `keep_ids_above`).
constinit std::atomic<std::int64_t> g_id_floor_ms{0};
}  // namespace

std::int64_t unique_ms() {
  if (const std::int64_t pinned = g_pinned_ms.load(std::memory_order_relaxed); pinned >= 0) return pinned;
  const std::int64_t floor = g_id_floor_ms.load(std::memory_order_relaxed);
  return g_process_unique_millis.next(std::max(now_ms(), floor + 1));
}

ScopedClockPin::ScopedClockPin(std::int64_t pinned_ms) {
  g_pinned_ms.store(std::max<std::int64_t>(pinned_ms, 0), std::memory_order_relaxed);
}

ScopedClockPin::~ScopedClockPin() {
  const std::int64_t pinned = g_pinned_ms.exchange(-1, std::memory_order_relaxed);
  // Later ids stay above every value handed out while pinned.
  g_process_unique_millis.next(pinned);
}

void keep_ids_above(std::string_view id) {
  const std::size_t dash = id.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == id.size()) return;
  const std::string_view digits = id.substr(dash + 1);
  std::int64_t made_at = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), made_at);
  if (error != std::errc{} || end != digits.data() + digits.size()) return;
  // A time far ahead is no id this program made: taking it would move every later id there.
  constexpr std::int64_t kDayMs = 86'400'000;
  if (made_at > now_ms() + kDayMs) return;
  std::int64_t floor = g_id_floor_ms.load(std::memory_order_relaxed);
  while (made_at > floor && !g_id_floor_ms.compare_exchange_weak(floor, made_at, std::memory_order_relaxed)) {
  }
}

std::string make_id(std::string_view prefix) { return fmt::format("{}-{}", prefix, unique_ms()); }

std::int64_t monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace vantor
