#pragma once

#include "base/guarded.h"
#include "state/app_slots.h"

namespace vantor::runtime::approval_runtime {

struct ApprovalRuntimeState;

// In-memory approvals and their waiters.
inline Guarded<ApprovalRuntimeState>& approvals_slot(const AppState& state) {
  return app_slots(state).get<Guarded<ApprovalRuntimeState>>();
}

}  // namespace vantor::runtime::approval_runtime
