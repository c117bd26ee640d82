// src/ai_model_manager/store_access.h
//
// What the model-settings operations need of the store: read a copy of the settings,
// change them under the store lock, save the store at once. The store owner supplies
// these (with_store, with_store_mut, persist_store); each returns the store's own
// error text, such as "状态锁已损坏" for a poisoned lock.
#pragma once

#include <filesystem>
#include <functional>

#include "base/json.h"
#include "base/result.h"

namespace vantor::ai_model_manager {

struct SettingsStoreAccess {
  // A copy of the store's settings object.
  std::function<Result<Json>()> read_settings;
  // Runs `change` on the store's settings under the store lock (the usual work of a
  // store write follows: retention, a scheduled save) and gives a copy of the settings
  // as they are afterwards.
  std::function<Result<Json>(const std::function<void(Json& settings)>& change)> update_settings;
  // Saves the whole store synchronously.
  std::function<Result<void>()> persist_store;
  // The store file; model-config.json lies beside it.
  std::filesystem::path store_path;
};

}  // namespace vantor::ai_model_manager
