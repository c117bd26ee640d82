// src/assistant_core/daemon_runtime.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async.h"
#include "platform/detached_process.h"

namespace vantor::assistant_core {

// The running local listener, kept in the application state's daemon slot from a
// successful bind until a stop: the address it was bound with, the stop flag shared
// with the listener thread, that thread, and the flag the thread raises as it ends (so
// the program's exit waits for it a bounded time). Defined below the command layer so
// the diagnostics summaries can read the slot.
struct AssistantRuntime {
  std::string host;
  std::int64_t port = 0;
  base::StopFlag stop;
  std::optional<std::jthread> thread;
  base::StopFlag ended;
};

// Listeners stopped by a request they served themselves. Such a stop cannot wait for its
// own thread, so the thread is kept here until the next stop, start or exit waits for it:
// a thread let go would go on using the application after it was taken down.
struct RetiredAssistantListeners {
  std::vector<AssistantRuntime> runtimes;
};

// The Weixin sidecar process this application started, kept until a stop kills it. It
// runs in a session of its own and outlives the application.
struct AssistantSidecarRuntime {
  platform::process::DetachedProcess child;
  std::uint32_t pid = 0;
};

}  // namespace vantor::assistant_core
