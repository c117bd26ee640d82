// src/media_runtime/followup/followup_tick.h
//
// The chat follow-ups of media jobs: on every dispatcher tick, the result of a job that
// a chat session waits for is posted into that session.
#pragma once

#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}

namespace vantor::media_runtime::followup {

// Posts the results that are due; an error text only when the store cannot be read.
Result<void> tick_media_followups(const shell::AppHandle& app, AppState& state);

}  // namespace vantor::media_runtime::followup
