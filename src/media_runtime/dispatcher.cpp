#include "media_runtime/dispatcher.h"

#include <SQLiteCpp/Database.h>

#include "media_runtime/job_store.h"
#include "media_runtime/runtime_slot.h"

namespace vantor::media_runtime {

namespace {

constexpr const char* kRuntimeLockPoisoned = "media generation runtime lock is poisoned";

// One dispatcher pass. The database is opened once and closed, errors ignored, so a
// workspace switch or a deleted file is healed on the next tick. Lease recovery, the
// chat follow-ups and the stage passes join this pass with the media job workers.
void dispatcher_tick(AppState& state) { (void)open_media_runtime_connection(state); }

}  // namespace

Result<bool> ensure_media_generation_runtime_running(const shell::AppHandle& /*app*/, AppState& state) {
  if (auto db = open_media_runtime_connection(state); !db) return fail(db.error());
  // The slot stays locked from the check to the store of the new runtime, so two
  // concurrent calls start one dispatcher.
  return state.media_generation_runtime->with(
      [&state](std::optional<MediaGenerationRuntime>& slot) {
        if (slot) return false;
        MediaGenerationRuntime started;
        started.dispatcher = std::make_unique<runtime::FixedRateLoop>(
            kDispatcherTickPeriod, started.stop, [&state] { dispatcher_tick(state); });
        slot = std::move(started);
        return true;
      },
      kRuntimeLockPoisoned);
}

void stop_media_generation_runtime(AppState& state) {
  std::optional<MediaGenerationRuntime> taken;
  (void)state.media_generation_runtime->with(
      [&taken](std::optional<MediaGenerationRuntime>& slot) {
        taken = std::move(slot);
        slot.reset();
        if (!taken) return;
        taken->stop.request_stop();
      },
      kRuntimeLockPoisoned);
  // The abort waits for a pass in progress; it runs after the slot lock is released
  // so a start racing the exit is not held up behind it.
  if (taken && taken->dispatcher) taken->dispatcher->abort();
}

}  // namespace vantor::media_runtime
