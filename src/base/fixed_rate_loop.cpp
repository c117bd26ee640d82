#include "base/fixed_rate_loop.h"

#include <atomic>

namespace vantor::base {

namespace {

void run_loop(std::chrono::nanoseconds period, const StopFlag& stop,
              const std::function<void()>& tick, std::atomic<bool>& finished) {
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t index = 0;; ++index) {
    if (stop.stop_requested()) break;
    auto due = start + period * index;
    auto now = std::chrono::steady_clock::now();
    if (due > now) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
      if (!stop.wait_for(wait)) break;
    }
    auto done = spawn_blocking([&tick] { tick(); });
    try {
      done.get();
    } catch (...) {
      // A failed tick is the tick's own business; the schedule goes on.
    }
  }
  finished.store(true);
}

}  // namespace

FixedRateLoop::FixedRateLoop(std::chrono::nanoseconds period, StopFlag stop, std::function<void()> tick)
    : stop_(std::move(stop)), finished_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = std::thread([period, stop = stop_, tick = std::move(tick), finished = finished_] {
    run_loop(period, stop, tick, *finished);
  });
}

FixedRateLoop::~FixedRateLoop() { abort(); }

void FixedRateLoop::abort() {
  stop_.request_stop();
  if (!thread_.joinable()) return;
  // A tick that stops its own loop cannot wait for itself; the loop ends after it.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool FixedRateLoop::finished() const { return finished_->load(); }

}  // namespace vantor::base
