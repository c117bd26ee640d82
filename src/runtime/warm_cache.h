#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime_records/context_bundle.h"
#include "runtime_records/warm_cache.h"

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

// A mode's interactive context built afresh, neither reading nor writing this cache:
// its prompt and its size summary.
struct WarmContext {
  std::string prompt;
  runtime_records::RuntimeContextBundleSummary summary;
};

// Builds the context of a mode for no session. The context assembly lives above the
// runtime, so start-up installs the builder here.
using WarmContextBuilder = std::function<WarmContext(AppState& state, const std::string& runtime_mode)>;

// The error of every refresh while no builder is installed.
inline constexpr std::string_view kWarmContextBuilderMissing = "runtime warm context builder is not installed";

// Installs the builder every refresh uses from then on (an empty function removes it);
// returns the one installed before, so a test can put it back.
WarmContextBuilder install_warm_context_builder(WarmContextBuilder builder);

// Builds the entries of `modes` under the current fingerprint and stores them (entries
// of other modes stay). Fails with the store's text when the settings cannot be read,
// with "poisoned lock: another task failed inside", or without a context builder; the
// cache is then unchanged.
Result<void> refresh_runtime_warm_state(AppState& state, const std::vector<std::string>& modes);

// A copy of the mode's entry: the stored one when the last refresh ran under the
// current fingerprint, else built now (refreshing that mode alone). Fails as the
// refresh does, or with "未找到预热的 runtime: <mode>".
Result<runtime_records::RuntimeWarmEntry> ensure_runtime_warm_entry(AppState& state,
                                                          const std::string& runtime_mode);

}  // namespace vantor::runtime
