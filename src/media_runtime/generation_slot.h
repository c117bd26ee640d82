#pragma once

#include <optional>

#include "base/guarded.h"
#include "state/app_slots.h"

namespace vantor::media_runtime {

struct MediaGenerationRuntime;

// The running media-generation dispatcher; emptied at exit.
inline Guarded<std::optional<MediaGenerationRuntime>>& generation_slot(const AppState& state) {
  return app_slots(state).get<Guarded<std::optional<MediaGenerationRuntime>>>();
}

}  // namespace vantor::media_runtime
