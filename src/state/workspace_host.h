#pragma once

#include <filesystem>
#include <string>

#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"

namespace vantor {

// What the workspace folder model needs of the application state. The application
// state implements it; tests use a small stand-in.
class WorkspaceHost {
 public:
  virtual ~WorkspaceHost() = default;

  // The path of the store file ("vantor-state.json").
  virtual std::filesystem::path store_file_path() const = 0;

  // Copies the store's `settings` object and `activeSpaceId` under the store lock and
  // releases it; fails with "状态锁已损坏" when the store lock is damaged.
  virtual Result<void> read_workspace_snapshot(Json& settings, std::string& active_space_id) const = 0;

  // The cached workspace folder (empty: not known yet), behind its own lock. Never held
  // together with the store lock.
  virtual Guarded<std::filesystem::path>& workspace_root_cache_lock() const = 0;
};

}  // namespace vantor
