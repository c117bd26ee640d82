#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

namespace vantor::base {

// A stop signal shared between whoever asks a loop or a transfer to end and the loop
// itself. Copies share one flag.
class StopFlag {
 public:
  StopFlag();
  void request_stop() const;
  bool stop_requested() const;
  // Waits up to `duration`; true when the time passed, false when a stop was asked.
  bool wait_for(std::chrono::milliseconds duration) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `task` on the async pool (a fixed pool sized to the machine). Exceptions that
// escape are caught and reported on standard error.
void post(std::function<void()> task);

// Runs `task` on the blocking pool. The pool grows on demand (up to a high cap) and
// idle workers exit, so callers that wait on each other cannot starve it.
void post_blocking(std::function<void()> task);

// Work that blocking-pool workers may sit waiting for: the start steps, which every
// early request for their channels waits on. Its tasks, and every task they post to the
// blocking pool in turn, are taken ahead of the queue and get a worker even when the pool
// is at its cap, so a flood of waiters cannot starve the work they wait for. From `end`
// (or destruction) on, what they post queues as any task does.
class PriorityWork {
 public:
  PriorityWork();
  ~PriorityWork();
  PriorityWork(const PriorityWork&) = delete;
  PriorityWork& operator=(const PriorityWork&) = delete;

  void post(std::function<void()> task) const;
  void end() const;

 private:
  std::shared_ptr<std::atomic<bool>> active_;
};

// Work that a request's handler leaves for after its answer. While an `AfterAnswer` is
// open on a thread (a shell serving one request there), `run_after_answer` takes the
// task into it, and the shell runs it on that thread once the answer is written: the
// thread is awake already, where waking a pool worker for the task costs a scheduler
// round trip. With none open it takes nothing and returns false; the caller posts the
// task itself. One task a request; a second is left to its caller.
class AfterAnswer {
 public:
  AfterAnswer();
  ~AfterAnswer();
  AfterAnswer(const AfterAnswer&) = delete;
  AfterAnswer& operator=(const AfterAnswer&) = delete;

  // The task taken, if any; the slot is closed from here on.
  std::function<void()> take();

 private:
  AfterAnswer* outer_;
  bool open_ = true;
  std::function<void()> task_;
  friend bool run_after_answer(std::function<void()>& task);
};

// Moves `task` into this thread's open `AfterAnswer` and returns true; false (and
// `task` untouched) when none is open or it holds a task already.
bool run_after_answer(std::function<void()>& task);

// `post` with the result (or the escaping exception) delivered through a future.
template <class F>
auto spawn(F&& function) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(function));
  auto future = task->get_future();
  post([task] { (*task)(); });
  return future;
}

// `post_blocking` with the result through a future.
template <class F>
auto spawn_blocking(F&& function) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(function));
  auto future = task->get_future();
  post_blocking([task] { (*task)(); });
  return future;
}

// Waits for a task's future when it goes out of scope, on every way out: for a task that
// refers to the values of the call that started it.
template <class R>
class WaitOnExit {
 public:
  explicit WaitOnExit(std::future<R>& future) : future_(future) {}
  WaitOnExit(const WaitOnExit&) = delete;
  WaitOnExit& operator=(const WaitOnExit&) = delete;
  ~WaitOnExit() {
    if (future_.valid()) future_.wait();
  }

 private:
  std::future<R>& future_;
};

// The result of a task started by `spawn_blocking`, or, when the pool dropped it unrun
// (it takes no work once the program has begun to end), of `function` run here: work a
// caller needs is done exactly once either way.
template <class R, class F>
R get_or_run_here(std::future<R>& future, F&& function) {
  try {
    return future.get();
  } catch (const std::future_error& dropped) {
    if (dropped.code() != std::future_errc::broken_promise) throw;
    return std::forward<F>(function)();
  }
}

// The process's own stop flag, requested when `shutdown` begins. Waits that no owner
// stops (a debounce, a quiet period) watch it, so the program's exit never sits out
// their full length; what they guard then runs at once instead of being dropped.
const StopFlag& process_stop_flag();

// Marks the calling thread, for the object's life, as running work nobody watches (a
// scheduled run): a tool that needs the user's answer files its request and answers at
// once, instead of holding the run, and every run queued behind it, until someone
// happens to find the prompt.
class UnattendedWork {
 public:
  UnattendedWork();
  ~UnattendedWork();
  UnattendedWork(const UnattendedWork&) = delete;
  UnattendedWork& operator=(const UnattendedWork&) = delete;

 private:
  bool outer_;
};

// True on a thread inside an `UnattendedWork`.
bool running_unattended();

// Sleeps for `duration`, or until `stop` is requested; without `stop`, until the process
// begins its shutdown. True when the full time passed.
bool sleep_for(std::chrono::milliseconds duration, const StopFlag* stop = nullptr);

// Calls `tick` every `interval` on a thread of its own, the first time after one
// interval, until destroyed. Ticks never overlap; an escaping exception is reported
// and the timer goes on.
class PeriodicTimer {
 public:
  PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick);
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  void stop();

 private:
  std::jthread thread_;
};

// Number of blocking-pool workers alive right now (busy or idle).
std::size_t blocking_pool_size();

// Ends the pools at program exit: the process stop flag is raised first (so sleeps on
// it end and their tasks finish promptly), pending async tasks are dropped, idle
// blocking workers leave at once and busy ones are given `grace` to finish.
void shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

}  // namespace vantor::base
