#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "runtime/types/warm_cache.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The runtime warm cache: the prebuilt interactive context of each runtime mode asked
// for, stamped with a fingerprint of the model settings and the workspace folder. The
// cache lock is held only to compare, look up and insert, never together with the
// store lock; contexts are built with no lock held.
namespace vantor::runtime {

// The modes warmed at start-up and after every change the prompt depends on.
inline const std::vector<std::string>& warmed_runtime_modes() {
  static const std::vector<std::string> modes = {"wander", "kestrix", "team"};
  return modes;
}

// The text a damaged cache lock gives.
inline constexpr const char* kWarmLockPoisoned = "poisoned lock: another task failed inside";

// Builds the entries of `modes` under the current fingerprint and stores them (entries
// of other modes stay). Fails with the store's text when the settings cannot be read,
// or with "poisoned lock: another task failed inside"; the cache is then unchanged.
Result<void> refresh_runtime_warm_state(AppState& state, const std::vector<std::string>& modes);

// A copy of the mode's entry: the stored one when the last refresh ran under the
// current fingerprint, else built now (refreshing that mode alone). Fails as the
// refresh does, or with "未找到预热的 runtime: <mode>".
Result<types::RuntimeWarmEntry> ensure_runtime_warm_entry(AppState& state,
                                                          const std::string& runtime_mode);

}  // namespace vantor::runtime
