#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "persistence/session_artifacts.h"
#include "store/app_store.h"

namespace vantor::persistence {

// Saving the store. A save works on a copy: the session retention runs on it, the
// sign-in secrets are stripped from its settings, its sessions and per-session records
// go to the session files, the sessions index and the artifact files, and what remains
// is written as the store file (mode 0600, through a temporary sibling and a rename).
// Saves of one process never write the files at the same time.

// How long the store must stay unchanged before the background save writes it.
inline constexpr std::chrono::milliseconds kSaveQuietPeriod{180};

// Writes the store at once. The error is the first failing step's text (artifact
// files, store folder, store file); session files and the index are written first and
// their failures are dropped.
Result<void> persist_store(const std::filesystem::path& store_path, const AppStore& store);

// What the background save shares with the application state.
struct BackgroundSaveTarget {
  std::filesystem::path store_path;
  std::shared_ptr<Guarded<AppStore>> store;
  std::shared_ptr<std::atomic<std::uint64_t>> revision;
  std::shared_ptr<std::atomic<bool>> pending;  // true while a job exists
};

// The body of the background save job: waits for `kSaveQuietPeriod` without a new
// revision, copies the store under its lock and writes it, starting over whenever a
// newer revision shows up before the store file is replaced. Clears `pending` when it
// ends; failures are reported on standard error as "[Vantor async persist] …".
void run_background_save_job(const BackgroundSaveTarget& target);

// Runs `run_background_save_job` on the blocking pool; nobody waits for it.
void start_background_save_job(BackgroundSaveTarget target);

// The preparation both savers share, on a copy of the store the caller owns: steps
// from the retention to the disk retention of the sessions folder. Returns the
// per-session groups, still to be written as artifact files.
std::vector<PersistedSessionArtifacts> prepare_store_copy(const std::filesystem::path& store_path,
                                                          AppStore& copy);

}  // namespace vantor::persistence
