#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix {

// Confirms ({"confirm": true, "draftId"}) or discards a Kestrix task draft. Task drafts
// are not part of this build yet: every call fails with "Kestrix task drafts are not
// available" and changes nothing.
Result<Json> handle_task_confirm(const shell::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::kestrix
