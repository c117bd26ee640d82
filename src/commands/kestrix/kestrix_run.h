// src/commands/kestrix/kestrix_run.h
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor
namespace vantor::shell {
class AppHandle;
}  // namespace vantor::shell

namespace vantor::commands::kestrix {

// Runs `prompt` as a Kestrix run in the chat session of its source task (made when
// missing) and blocks until the run ends. The answer is the run's result object (keys
// such as "success", "response", "sessionId", "artifacts") or an error text.
//
// This build has no Kestrix agent run yet: every call answers
// "Kestrix runs are not available", so a scheduled execution fails (and is retried and
// dead-lettered as any failed run) instead of pretending to have produced anything.
Result<Json> execute_kestrix_task_run(const shell::AppHandle& app, AppState& state, std::string prompt,
                                      const std::string& run_label,
                                      const std::optional<std::string>& source_kind,
                                      const std::optional<std::string>& source_task_id,
                                      const std::string& title);

}  // namespace vantor::commands::kestrix
