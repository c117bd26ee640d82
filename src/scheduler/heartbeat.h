// src/scheduler/heartbeat.h
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/async.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::scheduler::heartbeat {

// How often a running execution shows it is alive; stale recovery gives up on it after
// its heartbeat time-out (30 s), so a live run is stamped well within that.
inline constexpr std::chrono::milliseconds kExecutionHeartbeatInterval{5000};

// One beat: under the store lock, the first execution with `execution_id` gets
// lastHeartbeatAt and updatedAt stamped with the current time when it is running or
// leased (true: the heartbeat goes on); any other status, or no such execution, writes
// nothing (false: the heartbeat ends). Lease fields are not renewed.
Result<bool> beat_execution_heartbeat(AppState& state, std::string_view execution_id);

// The running heartbeat of one execution: a thread of its own that beats once per
// interval, the first beat one full interval after the start, and ends by itself when
// the execution leaves running and leased or a store step fails.
//
// `stop` (and the destructor, so a run that ends abnormally still ends its heartbeat)
// sets the stop flag and waits for the thread: a beat already inside its store step
// completes, none starts after it. Never stop a heartbeat while holding the store lock.
class ExecutionHeartbeat {
 public:
  ExecutionHeartbeat() = default;
  ExecutionHeartbeat(base::StopFlag stop, std::thread task);
  ~ExecutionHeartbeat();
  ExecutionHeartbeat(ExecutionHeartbeat&& other) noexcept;
  ExecutionHeartbeat& operator=(ExecutionHeartbeat&& other) noexcept;
  ExecutionHeartbeat(const ExecutionHeartbeat&) = delete;
  ExecutionHeartbeat& operator=(const ExecutionHeartbeat&) = delete;

  // Safe to call more than once; a no-op on a heartbeat that never started.
  void stop();

 private:
  base::StopFlag stop_;
  std::thread task_;
};

// Starts the heartbeat of `execution_id` and returns at once. `state` must outlive the
// returned handle.
ExecutionHeartbeat start_execution_heartbeat(const state::AppHandle& app, AppState& state,
                                             std::string execution_id, std::chrono::milliseconds interval);

}  // namespace vantor::scheduler::heartbeat
