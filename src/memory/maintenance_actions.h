#pragma once

// Applying the actions of a maintenance answer to the store's memories: "create",
// "update", "archive" and "delete", each recorded in the memory history.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "memory/store_files.h"
#include "store/app_store.h"

namespace vantor::memory::maintenance {

// What one call did; the caller starts them at 0 and this only raises them.
struct MaintenanceActionCounters {
  std::uint64_t applied = 0;   // created plus updated memories
  std::uint64_t archived = 0;
  std::uint64_t deleted = 0;
};

// Applies the actions in order, each seeing the effects of the earlier ones. Targets
// are found by id as the store stands now, whatever the model was shown. An action that
// is not an object, has no known "type" (compared exactly after trimming), is a
// "create" without content or names a memory that does not exist is skipped silently.
// Every effective action appends one history entry. `reason` is the pass's trigger,
// used in the default source of created memories. Runs under the store lock; returns
// copies of the memories and the history as they end up.
store::MemoryWorkspaceSnapshot apply_maintenance_actions(vantor::store::AppStore& store, std::vector<Json> actions,
                                                         std::string_view reason,
                                                         MaintenanceActionCounters& counters);

}  // namespace vantor::memory::maintenance
