// src/ai_model_manager/defaults.h
//
// Repair of model scopes that have no model: with a signed-in cloud session, every
// such scope is pointed at the cloud service's default model for its kind of work.
#pragma once

#include <string_view>

#include "ai_model_manager/store_access.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor::ai_model_manager::defaults {

// Fills the empty scopes of `settings` from the cloud's default model slots. False
// when nothing lacks a model, when no cloud session with an AI key is stored (no
// request is sent then), or when the slots fill nothing.
Result<bool> repair_missing_official_defaults_in_settings(Json& settings);

// The same on the store's settings: the service is asked outside the store lock and its
// answer fills the settings as they are when it comes, which are then saved at once,
// written to model-config.json and announced with "settings:updated" carrying
// `source_label`. True when the store changed.
Result<bool> repair_missing_official_defaults_for_store(const state::AppHandle* app,
                                                        const SettingsStoreAccess& store,
                                                        std::string_view source_label);

}  // namespace vantor::ai_model_manager::defaults
