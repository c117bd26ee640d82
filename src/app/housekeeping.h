#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::app {

// The cloud-service jobs the housekeeping task runs. The cloud client fills them in; a
// job left unset is skipped (a due check left unset answers "not due").
struct HousekeepingHooks {
  // Restores the cloud sign-in session once ("app-setup"); reports its own failures.
  std::function<void()> run_official_auth_bootstrap_once;
  // Refreshes the cloud price list; the error text is printed on standard error.
  std::function<Result<Json>()> refresh_official_pricing_cache;
  // Whether the cached cloud account data is due for a refresh.
  std::function<bool()> should_run_background_refresh;
  // Starts one refresh of the cached account data without waiting; false when one runs.
  std::function<bool()> trigger_official_cached_data_refresh;
  // Where the price refresh's error line goes; standard error when unset.
  std::function<void(std::string_view line)> write_error_line;
};

// The background housekeeping task: the sign-in bootstrap and then the price refresh,
// each on the blocking pool and awaited; then a due check at once and every `interval`,
// starting at most one cached-data refresh per check. Failures never end it. It runs
// until the handle is destroyed (or `stop` is called), which is at program exit.
class HousekeepingTask {
 public:
  virtual ~HousekeepingTask() = default;
  virtual void stop() = 0;
};

std::unique_ptr<HousekeepingTask> run_startup_background_housekeeping(
    HousekeepingHooks hooks, std::chrono::milliseconds interval = std::chrono::seconds(60));

}  // namespace vantor::app
