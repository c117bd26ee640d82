#include "scheduler/heartbeat.h"

#include "base/clock.h"
#include "persistence/store_access.h"

namespace vantor::scheduler::heartbeat {

Result<bool> beat_execution_heartbeat(AppState& state, std::string_view execution_id) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (auto& execution : store.kestrix_job_executions) {
      if (execution.id != execution_id) continue;
      if (execution.status != "running" && execution.status != "leased") return false;
      const std::string now = now_iso();
      execution.last_heartbeat_at = now;
      execution.updated_at = now;
      return true;
    }
    return false;
  });
}

ExecutionHeartbeat::ExecutionHeartbeat(base::StopFlag stop, std::thread task)
    : stop_(std::move(stop)), task_(std::move(task)) {}

ExecutionHeartbeat::~ExecutionHeartbeat() { stop(); }

// The flag is copied, not moved: copies share one flag, and a moved-from flag would
// have none left to set.
ExecutionHeartbeat::ExecutionHeartbeat(ExecutionHeartbeat&& other) noexcept
    : stop_(other.stop_), task_(std::move(other.task_)) {}

ExecutionHeartbeat& ExecutionHeartbeat::operator=(ExecutionHeartbeat&& other) noexcept {
  if (this != &other) {
    stop();
    stop_ = other.stop_;
    task_ = std::move(other.task_);
  }
  return *this;
}

void ExecutionHeartbeat::stop() {
  if (!task_.joinable()) return;
  stop_.request_stop();
  task_.join();
}

ExecutionHeartbeat start_execution_heartbeat(const state::AppHandle& /*app*/, AppState& state,
                                             std::string execution_id, std::chrono::milliseconds interval) {
  base::StopFlag stop;
  std::thread task([stop, &state, execution_id = std::move(execution_id), interval] {
    // wait_for is true when the whole interval passed without a stop.
    while (!stop.stop_requested() && stop.wait_for(interval)) {
      auto goes_on = beat_execution_heartbeat(state, execution_id);
      if (!goes_on || !*goes_on) return;
    }
  });
  return ExecutionHeartbeat(std::move(stop), std::move(task));
}

}  // namespace vantor::scheduler::heartbeat
