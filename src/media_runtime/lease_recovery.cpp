#include "media_runtime/lease_recovery.h"

// Filled in with lease recovery; until then the sweeps do nothing.
namespace vantor::media_runtime {

Result<void> expire_timed_out_video_jobs(const shell::AppHandle&, const AppState&) { return {}; }
Result<void> clear_expired_leases(const shell::AppHandle&, const AppState&) { return {}; }

}  // namespace vantor::media_runtime
