#include "media_runtime/followup/followup_tick.h"

namespace vantor::media_runtime::followup {

// No follow-up can be registered yet, so there is never one to post.
Result<void> tick_media_followups(const shell::AppHandle& /*app*/, AppState& /*state*/) { return {}; }

}  // namespace vantor::media_runtime::followup
