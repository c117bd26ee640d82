// src/persistence/settings_store_access.h
#pragma once

#include "ai_model_manager/store_access.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::persistence {

// The model settings operations' view of the store: settings read and changed through
// the store accessors, saved with the store's synchronous save. Refers to `state`,
// which outlives it.
ai_model_manager::SettingsStoreAccess settings_store_access(AppState& state);

}  // namespace vantor::persistence
