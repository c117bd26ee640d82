#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}

namespace vantor::interactive_runtime_shared {

// One tool call that has started and not yet delivered its result.
struct PendingInteractiveToolCall {
  std::string call_id;
  std::string tool_name;
};

// The open tool calls of one running turn. When the turn ends before a started call
// delivered its result (an error, a cancellation), releasing the guard reports each
// such call as aborted: a failed "runtime:tool-end" event, and in a session the aborted
// result in the session's records. The destructor releases, so every way out of the
// turn is covered. Used by the single task that runs the turn.
class InteractiveToolCallGuard {
 public:
  InteractiveToolCallGuard(const state::AppHandle& app, AppState& state,
                           std::optional<std::string> session_id);
  ~InteractiveToolCallGuard();
  InteractiveToolCallGuard(const InteractiveToolCallGuard&) = delete;
  InteractiveToolCallGuard& operator=(const InteractiveToolCallGuard&) = delete;

  // Records the call as open, unless a call with that id is open already.
  void start(std::string call_id, std::string tool_name);

  // The call's result went out: it is no longer open.
  void finish(std::string_view call_id);

  // Reports every call still open as aborted, in start order, and forgets them. Store
  // failures are dropped: the turn is ending either way.
  void release();

  const std::vector<PendingInteractiveToolCall>& pending() const { return pending_; }

 private:
  const state::AppHandle& app_;
  AppState& state_;
  std::optional<std::string> session_id_;
  std::vector<PendingInteractiveToolCall> pending_;
};

}  // namespace vantor::interactive_runtime_shared
