#pragma once

// The copy of the store a maintenance pass shows the model: the memories in use, the
// archived ones, the change history and a short view of the latest conversations.

#include <vector>

#include "base/json.h"
#include "store/app_store.h"

namespace vantor::memory::maintenance {

struct MemoryMaintenancePromptSnapshot {
  std::vector<vantor::store::UserMemoryRecord> active_memories;    // status unset or exactly "active"
  std::vector<vantor::store::UserMemoryRecord> archived_memories;  // status exactly "archived"
  std::vector<vantor::store::MemoryHistoryRecord> history;         // the whole history
  // At most 5 objects, newest session first: {sessionId, title, updatedAt, contextType,
  // messageCount, messages}, each message {role, content (at most 180 characters),
  // timestamp}, at most 6 per session in store order.
  std::vector<Json> recent_conversations;
};

// Built from the store as it stands (the caller holds the store lock), in store order.
// Context-bound sessions and the advisor, diagnostics and file conversations are left
// out, as are sessions without messages.
MemoryMaintenancePromptSnapshot memory_maintenance_prompt_snapshot(const vantor::store::AppStore& store);

}  // namespace vantor::memory::maintenance
