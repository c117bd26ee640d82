#include "app/store_io.h"

#include "app_state.h"
#include "persistence/store_access.h"
#include "platform/dirs.h"

namespace vantor::app {

std::filesystem::path startup_store_path() {
  std::filesystem::path folder = platform::dirs::data_dir() / "Vantor";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder / "vantor-state.json";
}

AppStore load_startup_store(const std::filesystem::path&) { return AppStore{}; }

Result<void> persist_startup_store(const std::filesystem::path&, const AppStore&) {
  return fail("store persistence is not available");
}

Result<void> persist_store_now(AppState& state) {
  auto copy = persistence::with_store(state, [](const AppStore& store) { return store; });
  if (!copy) return fail(copy.error());
  return persist_startup_store(state.store_path, *copy);
}

}  // namespace vantor::app
