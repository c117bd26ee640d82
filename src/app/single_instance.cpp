#include "app/single_instance.h"

#include <iostream>

#include <fmt/format.h>

#include "persistence/store_paths.h"

namespace vantor::app {

std::expected<std::optional<platform::InstanceLock>, std::string> claim_store_folder(
    const std::filesystem::path& store_folder) {
  const std::filesystem::path lock_file = store_folder / kInstanceLockFileName;
  auto lock = platform::InstanceLock::acquire(lock_file);
  if (lock) return std::optional<platform::InstanceLock>(std::move(*lock));
  const platform::InstanceLock::Refusal& refusal = lock.error();
  if (refusal.held_elsewhere) {
    const std::string holder = refusal.holder ? fmt::format(" (process {})", *refusal.holder) : std::string();
    return std::unexpected(fmt::format(
        "Vantor is already running{} on the data folder {}: only one copy may use it at a time, so this one "
        "does not start. Switch to the running copy, or close it and start again.",
        holder, store_folder.string()));
  }
  std::cerr << "[Vantor startup] the lock file " << lock_file.string() << " cannot be used (" << refusal.error
            << "); starting without the check that no other copy runs\n";
  return std::optional<platform::InstanceLock>();
}

std::expected<std::optional<platform::InstanceLock>, std::string> claim_store_folder() {
  return claim_store_folder(persistence::build_store_path().parent_path());
}

}  // namespace vantor::app
