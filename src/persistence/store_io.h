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

}  // namespace vantor::persistence
