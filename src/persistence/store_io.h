#pragma once

#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The store file as start-up and shutdown use it.
namespace vantor::persistence {

// Writes the application state's store at once; what the save needs is copied under
// the store lock and written after releasing it.
Result<void> persist_store_now(AppState& state);

// True while the store holds changes that are not on disk: a background save waits for
// its quiet period, the last save failed (a full disk) and nothing has saved since, or a
// change answered from files of its own (a memory add) is in no store file yet. What
// quitting writes before the process ends.
bool store_changes_unsaved(const AppState& state);

}  // namespace vantor::persistence
