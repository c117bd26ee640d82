#include "base/async.h"

#include "base/task_end.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vantor::base {

namespace {

void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "background task failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "background task failed with an unknown exception\n");
  }
  run_task_end_hooks();
}

constexpr std::size_t kMaxTaskEndHooks = 8;
std::array<std::atomic<void (*)()>, kMaxTaskEndHooks> task_end_hooks{};
std::atomic<std::size_t> task_end_hook_count{0};

boost::asio::thread_pool& async_pool() {
  // Never destroyed: `shutdown` joins it, and tasks posted during static destruction
  // must not find a dead pool.
  static auto* pool = new boost::asio::thread_pool(
      std::max<unsigned>(2, std::thread::hardware_concurrency()));
  return *pool;
}

// Workers are created when a task finds no idle one and leave after a quiet spell.
//
// A worker's thread does not end with its loop: what its tasks kept per thread ends
// after it (idle database connections, whose closing checkpoints and syncs their log,
// then what libraries keep under their thread keys). The exit tears the program's static
// objects down, the libraries' own among them, once no worker is left, so a worker counts
// until its thread has ended altogether, which only joining it tells: a thread still
// ending beside that teardown freed what the teardown was freeing, and the heap was
// corrupted at times. The pool's threads are the system's own, joined by the shutdown,
// and those that left in a quiet spell by the next worker to leave or start.
class BlockingPool {
 public:
  static constexpr std::size_t kMaxWorkers = 512;
  static constexpr auto kIdleExit = std::chrono::seconds(10);

  // A task `ahead` is taken before every queued one and starts a worker past the cap.
  void post(std::function<void()> task, bool ahead) {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    (ahead ? ahead_ : queue_).push_back(std::move(task));
    // Every queued task needs a worker of its own, or a waiting task could sit behind
    // a busy one that waits for it.
    if (queue_.size() + ahead_.size() > idle_ && (ahead || workers_ < kMaxWorkers)) {
      join_ended_threads();
      pthread_t thread;
      if (const int error = ::pthread_create(&thread, nullptr, &BlockingPool::run_worker, this); error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot start a blocking pool worker");
      }
      ++workers_;
    } else {
      wake_.notify_one();
    }
  }

  // The workers whose threads have not ended, busy, idle or leaving.
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return workers_ + ended_.size();
  }

  void shutdown(std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    std::vector<pthread_t> ending;
    {
      std::unique_lock lock(mutex_);
      const bool first = !stopping_;
      stopping_ = true;
      queue_.clear();
      ahead_.clear();
      wake_.notify_all();
      gone_.wait_until(lock, deadline, [this] { return workers_ == 0; });
      // No worker starts from now on, so only this call joins.
      if (!first) return;
      ending.swap(ended_);
    }
    // The threads not ended by the deadline are left, and still count.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    const timespec until{static_cast<time_t>(nanoseconds / 1'000'000'000),
                         static_cast<long>(nanoseconds % 1'000'000'000)};
    std::size_t joined = 0;
    while (joined < ending.size() && ::pthread_clockjoin_np(ending[joined], nullptr, CLOCK_MONOTONIC, &until) == 0) {
      ++joined;
    }
    std::lock_guard lock(mutex_);
    ended_.insert(ended_.end(), ending.begin() + static_cast<std::ptrdiff_t>(joined), ending.end());
  }

 private:
  static void* run_worker(void* pool) {
    static_cast<BlockingPool*>(pool)->work();
    return nullptr;
  }

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      bool woke = wake_.wait_for(lock, kIdleExit,
                                 [this] { return stopping_ || !queue_.empty() || !ahead_.empty(); });
      --idle_;
      if (!woke || stopping_) break;
      auto& from = ahead_.empty() ? queue_ : ahead_;
      auto task = std::move(from.front());
      from.pop_front();
      lock.unlock();
      run_guarded(task);
      lock.lock();
    }
    --workers_;
    // Those that left before it are joined here, so that a quiet spell leaves no ended
    // threads (and their stacks) waiting for the next worker's start. Once stopping, the
    // shutdown joins them.
    if (!stopping_) join_ended_threads();
    ended_.push_back(::pthread_self());
    gone_.notify_all();
  }

  // Joins the threads that left and have ended by now; the others stay listed.
  void join_ended_threads() {
    std::erase_if(ended_, [](pthread_t thread) { return ::pthread_tryjoin_np(thread, nullptr) == 0; });
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> ahead_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  // The threads whose loops have ended, not joined yet.
  std::vector<pthread_t> ended_;
  bool stopping_ = false;
};

BlockingPool& blocking_pool() {
  static auto* pool = new BlockingPool();
  return *pool;
}

}  // namespace

void on_every_task_end(void (*hook)()) {
  const std::size_t slot = task_end_hook_count.fetch_add(1);
  if (slot >= kMaxTaskEndHooks) throw std::logic_error("too many task end hooks");
  task_end_hooks[slot].store(hook, std::memory_order_release);
}

void run_task_end_hooks() {
  const std::size_t count = std::min(task_end_hook_count.load(std::memory_order_acquire), kMaxTaskEndHooks);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto* hook = task_end_hooks[i].load(std::memory_order_acquire)) hook();
  }
}

struct StopFlag::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> stopped{false};
};

StopFlag::StopFlag() : state_(std::make_shared<State>()) {}

void StopFlag::request_stop() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->changed.notify_all();
}

bool StopFlag::stop_requested() const { return state_->stopped.load(); }

bool StopFlag::wait_for(std::chrono::milliseconds duration) const {
  std::unique_lock lock(state_->mutex);
  return !state_->changed.wait_for(lock, duration, [this] { return state_->stopped.load(); });
}

void post(std::function<void()> task) {
  boost::asio::post(async_pool(), [task = std::move(task)] { run_guarded(task); });
}

namespace {
// The priority work the task this thread runs belongs to, if any.
thread_local std::shared_ptr<const std::atomic<bool>> t_priority;

void post_ahead(std::shared_ptr<const std::atomic<bool>> active, std::function<void()> task) {
  blocking_pool().post(
      [active = std::move(active), task = std::move(task)] {
        auto outer = std::exchange(t_priority, active);
        run_guarded(task);
        t_priority = std::move(outer);
      },
      true);
}
}  // namespace

void post_blocking(std::function<void()> task) {
  if (t_priority && t_priority->load()) return post_ahead(t_priority, std::move(task));
  blocking_pool().post(std::move(task), false);
}

PriorityWork::PriorityWork() : active_(std::make_shared<std::atomic<bool>>(true)) {}

PriorityWork::~PriorityWork() { end(); }

void PriorityWork::post(std::function<void()> task) const { post_ahead(active_, std::move(task)); }

void PriorityWork::end() const { active_->store(false); }

namespace {
thread_local AfterAnswer* t_after_answer = nullptr;
}  // namespace

AfterAnswer::AfterAnswer() : outer_(t_after_answer) { t_after_answer = this; }

AfterAnswer::~AfterAnswer() { t_after_answer = outer_; }

std::function<void()> AfterAnswer::take() {
  open_ = false;
  return std::move(task_);
}

bool run_after_answer(std::function<void()>& task) {
  AfterAnswer* slot = t_after_answer;
  if (slot == nullptr || !slot->open_ || slot->task_) return false;
  slot->task_ = std::move(task);
  return true;
}

const StopFlag& process_stop_flag() {
  // Never destroyed: threads may still wait on it while static objects are torn down.
  static const auto* flag = new StopFlag();
  return *flag;
}

namespace {
thread_local bool unattended = false;
}  // namespace

UnattendedWork::UnattendedWork() : outer_(unattended) { unattended = true; }
UnattendedWork::~UnattendedWork() { unattended = outer_; }
bool running_unattended() { return unattended; }

bool sleep_for(std::chrono::milliseconds duration, const StopFlag* stop) {
  return (stop ? *stop : process_stop_flag()).wait_for(duration);
}

PeriodicTimer::PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick)
    : thread_([interval, tick = std::move(tick)](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        while (!never.wait_for(lock, stop, interval, [] { return false; }) &&
               !stop.stop_requested()) {
          lock.unlock();
          run_guarded(tick);
          lock.lock();
        }
      }) {}

PeriodicTimer::~PeriodicTimer() { stop(); }

void PeriodicTimer::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  if (thread_.get_id() != std::this_thread::get_id()) thread_.join();
  else thread_.detach();
}

std::size_t blocking_pool_size() { return blocking_pool().size(); }

void shutdown(std::chrono::milliseconds grace) {
  process_stop_flag().request_stop();
  async_pool().stop();
  async_pool().join();
  blocking_pool().shutdown(grace);
}

}  // namespace vantor::base
