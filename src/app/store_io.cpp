#include "app/store_io.h"

#include "app_state.h"
#include "persistence/store_access.h"
#include "platform/dirs.h"

// Stand-ins until the store persistence (persistence::build_store_path, load_store,
// persist_store) is part of the program: each of the three becomes a plain call of its
// persistence namesake.
namespace vantor::app {

std::filesystem::path startup_store_path() {
  std::filesystem::path folder = platform::dirs::config_dir() / "Vantor";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder / "vantor-state.json";
}

AppStore load_startup_store(const std::filesystem::path&) { return AppStore{}; }

Result<void> persist_startup_store(const std::filesystem::path&, const AppStore&) {
  return fail(std::string(kStorePersistenceUnavailable));
}

Result<void> persist_store_now(AppState& state) {
  auto copy = persistence::with_store(state, [](const AppStore& store) { return store; });
  if (!copy) return fail(copy.error());
  return persist_startup_store(state.store_path, *copy);
}

}  // namespace vantor::app
