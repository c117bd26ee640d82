#pragma once

#include "base/guarded.h"
#include "state/app_slots.h"

namespace vantor::knowledge_index {

struct KnowledgeIndexRuntimeState;

// The knowledge index build state (progress, last indexed time, errors); memory only.
inline Guarded<KnowledgeIndexRuntimeState>& runtime_slot(const AppState& state) {
  return app_slots(state).get<Guarded<KnowledgeIndexRuntimeState>>();
}

}  // namespace vantor::knowledge_index
