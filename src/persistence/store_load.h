#pragma once

#include <filesystem>
#include <vector>

#include "store/app_store.h"

namespace vantor::persistence {

// The store of a first start: the default space, the built-in skills, the assistant
// daemon and Kestrix runner at their defaults, everything else empty.
store::AppStore default_store();

// Reads the store file at start-up and repairs it: debug lines dropped, the daemon's
// listening state reset (and the daemon re-enabled when it was only idle), the indexed
// sessions brought back (or the artifact files read when there is no index), inline
// per-session records moved to the session layout, built-in skills refreshed and the
// session cap applied; saves at once when any of that changed something. A file that
// is unreadable or not a store gives the default store; such a file is first kept
// beside the store as "vantor-state.json.corrupt-<epoch ms>", so the next save cannot
// destroy it. Never fails.
store::AppStore load_store(const std::filesystem::path& store_path);

// Removes stored built-in skills that are no longer discovered, replaces stored skills
// that match a discovered name (ASCII case ignored) but differ from it or are disabled,
// and appends the new ones. True when the list changed.
bool refresh_builtin_skills(std::vector<runtime_records::SkillRecord>& skills,
                            const std::vector<runtime_records::SkillRecord>& discovered);

}  // namespace vantor::persistence
