#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "base/async.h"

namespace vantor::base {

// Work begun on the blocking pool beside its caller, which needs the result further on.
// When no worker has taken it by then, the caller runs it itself instead of waiting for
// one: with every worker busy (the pool is capped, and each may be a request waiting on
// this very caller) a task only waited for would never run. A worker that takes it later
// finds it done and leaves it. Until it is ended (by `get` or destruction), the work may
// use the caller's values; destruction waits for a worker that is running it.
template <class R>
class SideTask {
 public:
  explicit SideTask(std::function<R()> work) : state_(std::make_shared<State>(std::move(work))) {
    try {
      post_blocking([state = state_] { state->run(); });
    } catch (...) {
      // Not posted: `get` runs it.
    }
  }
  SideTask(SideTask&&) noexcept = default;
  SideTask& operator=(SideTask&&) = delete;
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;
  ~SideTask() { drop(); }

  // Ends the work without its result: after this it no longer runs, nor uses the
  // caller's values, and what it made is gone. For a caller about to change what the
  // work reads.
  void drop() {
    if (!state_ || state_->ended) return;
    state_->ended = true;
    // Not taken yet: no worker may start it from now on, as what it uses goes.
    if (!state_->taken.exchange(true)) return;
    try {
      (void)state_->result.get();
    } catch (...) {
      // A result not wanted, failed or not.
    }
  }

  // The work's result (or its exception), once only.
  R get() {
    state_->ended = true;
    if (!state_->taken.exchange(true)) return state_->work();
    return state_->result.get();
  }

 private:
  struct State {
    explicit State(std::function<R()> work) : work(std::move(work)), result(promise.get_future()) {}
    void run() {
      if (taken.exchange(true)) return;
      try {
        promise.set_value(work());
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    }
    std::function<R()> work;
    std::promise<R> promise;
    std::future<R> result;
    std::atomic<bool> taken{false};
    bool ended = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vantor::base
