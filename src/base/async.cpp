#include "base/async.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stop_token>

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
}

boost::asio::thread_pool& async_pool() {
  // Never destroyed: `shutdown` joins it, and tasks posted during static destruction
  // must not find a dead pool.
  static auto* pool = new boost::asio::thread_pool(
      std::max<unsigned>(2, std::thread::hardware_concurrency()));
  return *pool;
}

// Workers are created when a task finds no idle one and leave after a quiet spell.
class BlockingPool {
 public:
  static constexpr std::size_t kMaxWorkers = 512;
  static constexpr auto kIdleExit = std::chrono::seconds(10);

  void post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    // Every queued task needs a worker of its own, or a waiting task could sit behind
    // a busy one that waits for it.
    if (queue_.size() > idle_ && workers_ < kMaxWorkers) {
      ++workers_;
      std::thread([this] { work(); }).detach();
    } else {
      wake_.notify_one();
    }
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return workers_;
  }

  void shutdown(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    queue_.clear();
    wake_.notify_all();
    gone_.wait_for(lock, grace, [this] { return workers_ == 0; });
  }

 private:
  void work() {
    // The worker counts as running until the objects its tasks kept per thread (idle
    // database connections, whose closing checkpoints and syncs their log) have ended,
    // not only until its loop ends: the exit tears the program's static objects down
    // once no worker is left, and a thread still ending ran beside that teardown. Made
    // before any task runs, so it ends after every thread-local object a task made.
    thread_local const Departure departure{*this};
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      bool woke = wake_.wait_for(lock, kIdleExit, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke || stopping_) break;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(task);
      lock.lock();
    }
  }

  struct Departure {
    BlockingPool& pool;
    ~Departure() {
      std::lock_guard lock(pool.mutex_);
      --pool.workers_;
      pool.gone_.notify_all();
    }
  };

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

BlockingPool& blocking_pool() {
  static auto* pool = new BlockingPool();
  return *pool;
}

}  // namespace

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

void post_blocking(std::function<void()> task) { blocking_pool().post(std::move(task)); }

const StopFlag& process_stop_flag() {
  // Never destroyed: threads may still wait on it while static objects are torn down.
  static const auto* flag = new StopFlag();
  return *flag;
}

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
