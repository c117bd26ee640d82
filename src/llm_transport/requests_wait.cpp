#include "llm_transport/requests_wait.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace vantor::llm_transport {

namespace {

struct HeldWork {
  std::mutex mutex;
  std::vector<std::shared_future<void>> pending;
};

HeldWork& held_work() {
  static auto* held = new HeldWork();  // never destroyed: a request may still wait while the process exits
  return *held;
}

bool ended(const std::shared_future<void>& work) {
  return work.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

void hold_model_requests_for(std::shared_future<void> work) {
  if (!work.valid()) return;
  auto& held = held_work();
  std::lock_guard lock(held.mutex);
  std::erase_if(held.pending, ended);
  held.pending.push_back(std::move(work));
}

void wait_for_work_before_model_requests() {
  auto& held = held_work();
  std::vector<std::shared_future<void>> pending;
  {
    std::lock_guard lock(held.mutex);
    if (held.pending.empty()) return;
    pending = held.pending;
  }
  for (const auto& work : pending) work.wait();
  std::lock_guard lock(held.mutex);
  std::erase_if(held.pending, ended);
}

}  // namespace vantor::llm_transport
