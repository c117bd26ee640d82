#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/instance_lock.h"

// One running copy of the program per data folder. Each copy saves the whole store
// document, so two copies on one folder would overwrite each other's work; a second
// start is refused before it reads anything.
namespace vantor::app {

// The exit code of a start refused because another copy runs (EX_TEMPFAIL: the user
// may try again once the other copy has ended).
inline constexpr int kAlreadyRunningExitCode = 75;

// The lock file in the store folder.
inline constexpr const char* kInstanceLockFileName = "vantor.lock";

// Takes the lock of the store folder for the life of the process. The error is the
// message for the user when another copy uses the folder: one holding the lock, or an
// older version (which takes none) whose runtime-state receipt says it runs there and
// whose process is alive. A lock file that cannot be used at
// all (a read-only or full folder) does not stop the start: a line on standard error
// says so and the result holds no lock.
std::expected<std::optional<platform::InstanceLock>, std::string> claim_store_folder();

// The same for a given store folder.
std::expected<std::optional<platform::InstanceLock>, std::string> claim_store_folder(
    const std::filesystem::path& store_folder);

}  // namespace vantor::app
