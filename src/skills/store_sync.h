#pragma once

// Keeps the store's skill list in step with the skill folders.

#include <filesystem>

#include "base/result.h"
#include "state/app_state.h"

namespace vantor::skills::store_sync {

// The user skill folder "~/.agents/skills" ("." standing for a missing home folder); it
// need not exist.
std::filesystem::path preferred_user_skill_root();

// Rebuilds the store's skill list from the workspace "skills" folder, the user skill
// folder and the built-in skills, in that precedence (one record per lower-cased name,
// sorted by it). Each skill keeps its stored disabled flag, except built-in skills,
// which come back enabled; records that no folder walk finds (market, plugin or
// unscoped records, not built-in) are kept. True when the list changed and was
// written; false (nothing written) when it is the same. Fails only with the store
// lock's error.
Result<bool> refresh_skill_store_catalog(AppState& state);

}  // namespace vantor::skills::store_sync
