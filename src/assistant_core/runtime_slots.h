#pragma once

#include <optional>

#include "base/guarded.h"
#include "state/app_slots.h"

namespace vantor::assistant_core {

struct AssistantRuntime;
struct AssistantSidecarRuntime;
struct RetiredAssistantListeners;

// The running assistant daemon listener, absent while stopped.
inline Guarded<std::optional<AssistantRuntime>>& daemon_slot(const AppState& state) {
  return app_slots(state).get<Guarded<std::optional<AssistantRuntime>>>();
}

// Listeners stopped through themselves, until someone waits for their threads.
inline Guarded<RetiredAssistantListeners>& retired_listeners_slot(const AppState& state) {
  return app_slots(state).get<Guarded<RetiredAssistantListeners>>();
}

// The daemon's Weixin sidecar process, absent while none was started.
inline Guarded<std::optional<AssistantSidecarRuntime>>& sidecar_slot(const AppState& state) {
  return app_slots(state).get<Guarded<std::optional<AssistantSidecarRuntime>>>();
}

}  // namespace vantor::assistant_core
