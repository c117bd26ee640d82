#pragma once

#include "base/json.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

// The imported account bound on each of "xiaohongshu", "douyin" and "bilibili" in the
// active space: {bound, id, platform, profileId, source, username}. Called with the
// store lock held; takes no store lock. Until account import keeps a catalogue, no
// account is imported, so every platform answers unbound.
Json platform_accounts_for_active_space(const AppState& state);

}  // namespace vantor::accounts
