#include "llm_transport/requests_wait.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/async.h"

namespace vantor::llm_transport {

namespace {

// One held job, run by whoever comes first: the pool's worker or a waiter.
// The others wait on its lock until it has ended.
class HeldWork {
 public:
  explicit HeldWork(std::function<void()> work) : work_(std::move(work)) {}

  void run() {
    std::lock_guard lock(mutex_);
    if (!work_) return;
    auto work = std::move(work_);
    work_ = nullptr;
    try {
      work();
    } catch (const std::exception& error) {
      std::cerr << "[Vantor] work before model requests failed: " << error.what() << '\n';
    } catch (...) {
      std::cerr << "[Vantor] work before model requests failed\n";
    }
    ended_ = true;
  }

  bool ended() const { return ended_.load(); }

 private:
  std::mutex mutex_;
  std::function<void()> work_;
  std::atomic<bool> ended_{false};
};

struct Held {
  std::mutex mutex;
  std::vector<std::shared_ptr<HeldWork>> pending;
};

Held& held() {
  static auto* held = new Held();  // never destroyed: a request may still wait while the process exits
  return *held;
}

}  // namespace

void run_before_model_requests(std::function<void()> work) {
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

void wait_for_held_work() {
  auto& all = held();
  std::vector<std::shared_ptr<HeldWork>> pending;
  {
    std::lock_guard lock(all.mutex);
    if (all.pending.empty()) return;
    pending = all.pending;
  }
  for (const auto& work : pending) work->run();
  std::lock_guard lock(all.mutex);
  std::erase_if(all.pending, [](const auto& work) { return work->ended(); });
}

}  // namespace vantor::llm_transport
