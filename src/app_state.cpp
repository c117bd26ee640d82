#include "app_state.h"

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"

namespace vantor {

AppState::AppState(std::filesystem::path path, AppStore initial)
    : store_path(std::move(path)),
      store(std::make_shared<Guarded<AppStore>>(std::move(initial))),
      store_revision(std::make_shared<std::atomic<std::uint64_t>>(0)),
      store_save_pending(std::make_shared<std::atomic<bool>>(false)) {}

Result<void> AppState::read_workspace_snapshot(Json& settings, std::string& active_space_id) const {
  return persistence::with_store(*this, [&](const AppStore& current) -> Result<void> {
    settings = current.settings;
    active_space_id = current.active_space_id;
    return {};
  });
}

namespace {
std::mutex debug_store_mutex;
SharedStore debug_store;
}  // namespace

bool set_global_debug_store(SharedStore shared) {
  std::lock_guard lock(debug_store_mutex);
  if (debug_store) return false;
  debug_store = std::move(shared);
  return true;
}

SharedStore global_debug_store() {
  std::lock_guard lock(debug_store_mutex);
  return debug_store;
}

}  // namespace vantor
