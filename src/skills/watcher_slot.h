#pragma once

#include "base/guarded.h"
#include "state/app_slots.h"

namespace vantor::skills::watcher {

struct SkillWatcherSnapshot;

// What the skills listing last saw of the skill catalog; empty at start.
inline Guarded<SkillWatcherSnapshot>& snapshot_slot(const AppState& state) {
  return app_slots(state).get<Guarded<SkillWatcherSnapshot>>();
}

}  // namespace vantor::skills::watcher
