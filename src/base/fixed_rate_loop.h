// src/base/fixed_rate_loop.h
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/async.h"

namespace vantor::base {

// A long-lived background loop on a fixed schedule: tick k is due at the start plus k
// periods, the first one at once. Each tick runs on the blocking pool and is awaited,
// so one loop never runs two ticks at once; ticks that fell due during a long tick
// then run back to back until the loop is on schedule again. The stop flag is read
// before each wait: a tick that has begun always runs to its end. A tick that throws
// does not end the loop.
class FixedRateLoop {
 public:
  FixedRateLoop(std::chrono::nanoseconds period, StopFlag stop, std::function<void()> tick);
  // Aborts the loop (see `abort`).
  ~FixedRateLoop();
  FixedRateLoop(const FixedRateLoop&) = delete;
  FixedRateLoop& operator=(const FixedRateLoop&) = delete;

  // Asks the loop to end and waits until it has: at once when it is waiting for its
  // next tick, after the tick when one is running. Safe to call more than once.
  void abort();
  bool finished() const;

 private:
  StopFlag stop_;
  std::shared_ptr<std::atomic<bool>> finished_;
  std::thread thread_;
};

}  // namespace vantor::base
