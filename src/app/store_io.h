#pragma once

#include <filesystem>
#include <string_view>

#include "result.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The store file as start-up and shutdown use it.
namespace vantor::app {

// The error of the stand-in save, until the store persistence is part of the program.
inline constexpr std::string_view kStorePersistenceUnavailable = "store persistence is not available";

// The path of vantor-state.json, its folder created.
std::filesystem::path startup_store_path();

// The stored store, settled; the default store when there is none or it is unreadable.
AppStore load_startup_store(const std::filesystem::path& store_path);

// Writes the store file and the session files at once.
Result<void> persist_startup_store(const std::filesystem::path& store_path, const AppStore& store);

// Writes a copy of the application state's store at once; the copy is taken under the
// store lock and written after releasing it.
Result<void> persist_store_now(AppState& state);

}  // namespace vantor::app
