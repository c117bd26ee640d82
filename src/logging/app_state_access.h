#pragma once

#include <functional>

#include "base/json.h"
#include "base/result.h"

namespace vantor::logging {

// What the report operations use of the application state. Start-up fills it from the
// managed application state; tests fill it with plain values.
struct AppStateAccess {
  // A copy of the store's settings value, taken under the store lock; fails with the
  // store's poisoned-lock text ("状态锁已损坏").
  std::function<Result<Json>()> settings;
  // Runs `change` on the store's settings under the store lock, then schedules the
  // store save; fails with the poisoned-lock text without running it.
  std::function<Result<Json>(const std::function<Result<Json>(Json& settings)>& change)>
      update_settings;
  // The runtime diagnostics summary of the diagnostics view, or its error text.
  std::function<Result<Json>()> runtime_diagnostics_summary;
  // Under the store lock, the two store lists the advanced context copies, as an object
  // {"sessionTranscriptRecords": [...], "runtimeTaskTraces": [...]} of the records' JSON
  // forms in store order; JSON null when the store lock is poisoned.
  std::function<Json()> store_trace_lists;
};

}  // namespace vantor::logging
