#include "llm_transport/requests_wait.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/async.h"

namespace vantor::llm_transport {

namespace {

// One held job, run by whoever comes first: the pool's worker or a waiter. The others
// wait until it has let the requests go, or until it has ended.
class HeldWork {
 public:
  explicit HeldWork(std::function<void(const LetRequestsGo&)> work) : work_(std::move(work)) {}

  void run() {
    std::function<void(const LetRequestsGo&)> work;
    {
      std::lock_guard lock(mutex_);
      if (begun_) return;
      begun_ = true;
      work = std::move(work_);
      work_ = nullptr;
    }
    const LetRequestsGo let_go = [this] {
      {
        std::lock_guard lock(mutex_);
        released_ = true;
      }
      changed_.notify_all();
    };
    try {
      work(let_go);
    } catch (const std::exception& error) {
      std::cerr << "[Vantor] work before model requests failed: " << error.what() << '\n';
    } catch (...) {
      std::cerr << "[Vantor] work before model requests failed\n";
    }
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      ended_ = true;
    }
    changed_.notify_all();
  }

  // Runs it when nobody has begun it; otherwise waits until it let the requests go (or,
  // with `to_end`, until it ended).
  void wait(bool to_end) {
    run();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return to_end ? ended_ : released_; });
  }

  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(const LetRequestsGo&)> work_;
  bool begun_ = false;
  bool released_ = false;
  bool ended_ = false;
};

struct Held {
  std::mutex mutex;
  std::vector<std::shared_ptr<HeldWork>> pending;
};

Held& held() {
  static auto* held = new Held();  // never destroyed: a request may still wait while the process exits
  return *held;
}

void wait_for_pending(bool to_end) {
  auto& all = held();
  std::vector<std::shared_ptr<HeldWork>> pending;
  {
    std::lock_guard lock(all.mutex);
    if (all.pending.empty()) return;
    pending = all.pending;
  }
  for (const auto& work : pending) work->wait(to_end);
  std::lock_guard lock(all.mutex);
  std::erase_if(all.pending, [](const auto& work) { return work->ended(); });
}

}  // namespace

void run_before_model_requests(std::function<void(const LetRequestsGo&)> work) {
  auto job = std::make_shared<HeldWork>(std::move(work));
  {
    auto& all = held();
    std::lock_guard lock(all.mutex);
    std::erase_if(all.pending, [](const auto& work) { return work->ended(); });
    all.pending.push_back(job);
  }
  try {
    base::post_blocking([job] { job->run(); });
  } catch (const std::system_error&) {
    job->run();  // no thread to be had: in turn
  }
}

void wait_before_model_request() { wait_for_pending(false); }

void wait_for_held_work() { wait_for_pending(true); }

}  // namespace vantor::llm_transport
