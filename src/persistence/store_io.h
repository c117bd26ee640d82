#pragma once

#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The store file as start-up and shutdown use it.
namespace vantor::persistence {

// Writes a copy of the application state's store at once; the copy is taken under the
// store lock and written after releasing it.
Result<void> persist_store_now(AppState& state);

}  // namespace vantor::persistence
