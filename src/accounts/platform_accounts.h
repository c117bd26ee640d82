#pragma once

#include "base/json.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

// The imported account bound on each of "xiaohongshu", "douyin" and "bilibili" in the
// active space: {bound, id, platform, profileId, source, username}. The catalogue is the
// active space's workspace's; one that cannot be read gives three unbound entries.
// Takes the store lock to settle the workspace folder: never call it with that lock held.
Json platform_accounts_for_active_space(AppState& state);

}  // namespace vantor::accounts
