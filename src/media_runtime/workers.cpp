#include "media_runtime/workers.h"

#include <optional>
#include <string>
#include <string_view>

#include "media_runtime/dispatcher.h"
#include "media_runtime/transitions.h"

namespace vantor::media_runtime {

namespace {

// The stages whose provider work is not built in yet end their job at once, as failed
// with a plain reason, rather than leave it leased until the lease runs out.
void fail_unavailable_stage(const shell::AppHandle& app, const LoadedJob& job, const SharedRuntimeSlots& slots,
                            std::string_view stage, std::string_view failure_log, std::string_view reason) {
  (void)fail_job(app, job.job.job_id, reason, std::nullopt);
  emit_job_log(app, job.job.job_id, std::string(failure_log) + std::string(reason), std::nullopt);
  release_slot(slots, job, stage);
}

}  // namespace

void run_audio_sequence_submit_worker(const shell::AppHandle& app, LoadedJob job, SharedRuntimeSlots slots) {
  fail_unavailable_stage(app, job, slots, "audio-sequence-submit", "audio sequence submit failed: ",
                         "audio sequence generation is not available");
}

Result<void> run_video_sequence_submit_worker(const shell::AppHandle& /*app*/, const SharedRuntimeSlots& /*slots*/,
                                              const LoadedJob& /*job*/) {
  return fail("video sequence generation is not available");
}

}  // namespace vantor::media_runtime
