#include "app/housekeeping.h"

#include <thread>

#include <fmt/format.h>

#include "base/async.h"
#include "http_utils/debug_trace.h"

namespace vantor::app {

namespace {

// Runs `job` on the blocking pool and waits for it; whatever it throws is its own
// failure and does not concern the task.
template <class F>
auto await_blocking(F&& job) -> std::optional<std::invoke_result_t<std::decay_t<F>>> {
  auto future = base::spawn_blocking(std::forward<F>(job));
  try {
    return future.get();
  } catch (...) {
    return std::nullopt;
  }
}

class ThreadHousekeeping final : public HousekeepingTask {
 public:
  ThreadHousekeeping(HousekeepingHooks hooks, std::chrono::milliseconds interval)
      : thread_([this, hooks = std::move(hooks), interval] { run(hooks, interval); }) {}
  ~ThreadHousekeeping() override { stop(); }

  void stop() override {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run(const HousekeepingHooks& hooks, std::chrono::milliseconds interval) {
    if (hooks.run_official_auth_bootstrap_once) {
      await_blocking([&] {
        hooks.run_official_auth_bootstrap_once();
        return true;
      });
    }
    if (hooks.refresh_official_pricing_cache && !stop_.stop_requested()) {
      auto priced = await_blocking([&] { return hooks.refresh_official_pricing_cache(); });
      if (priced && !*priced) {
        std::string line = fmt::format("[Vantor official pricing] {}", priced->error());
        if (hooks.write_error_line) {
          hooks.write_error_line(line);
        } else {
          http_utils::debug_trace::write_stderr_line(line);
        }
      }
    }
    // The first due check comes right after the start jobs, then one per interval.
    do {
      try {
        if (hooks.should_run_background_refresh && hooks.should_run_background_refresh() &&
            hooks.trigger_official_cached_data_refresh) {
          (void)hooks.trigger_official_cached_data_refresh();
        }
      } catch (...) {
        // A failing check must not end the task; the next tick tries again.
      }
    } while (stop_.wait_for(interval));
  }

  base::StopFlag stop_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<HousekeepingTask> run_startup_background_housekeeping(
    HousekeepingHooks hooks, std::chrono::milliseconds interval) {
  return std::make_unique<ThreadHousekeeping>(std::move(hooks), interval);
}

}  // namespace vantor::app
