#pragma once

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ai_model_manager/store_access.h"
#include "base/json.h"

namespace vantor::testing {

// The settings of an in-memory store, for the model-settings operations: reads copy,
// updates change under a mutex, saves are counted; `poisoned` makes every access fail
// the way a poisoned store lock does.
class ModelSettingsStore {
 public:
  explicit ModelSettingsStore(Json initial = Json::object()) : settings_(std::move(initial)) {}

  ai_model_manager::SettingsStoreAccess access(std::filesystem::path store_path) {
    ai_model_manager::SettingsStoreAccess access;
    access.store_path = std::move(store_path);
    access.read_settings = [this]() -> Result<Json> {
      std::lock_guard lock(mutex_);
      if (poisoned) return fail("状态锁已损坏");
      return settings_;
    };
    access.update_settings = [this](const std::function<void(Json&)>& change) -> Result<Json> {
      std::lock_guard lock(mutex_);
      if (poisoned) return fail("状态锁已损坏");
      change(settings_);
      ++writes;
      return settings_;
    };
    access.persist_store = [this]() -> Result<void> {
      std::lock_guard lock(mutex_);
      ++saves;
      return {};
    };
    return access;
  }

  Json settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }

  bool poisoned = false;
  int writes = 0;
  int saves = 0;

 private:
  mutable std::mutex mutex_;
  Json settings_;
};

}  // namespace vantor::testing
