#pragma once

// A Kestrix run: one prompt answered by the shared session agent turn in a Kestrix chat
// session, then saved as Markdown outputs, recorded as an "automation" work item and
// announced as "kestrix:runner-message". Each run blocks its caller until the turn and
// the saving have finished; the store lock is held only inside the store steps, never
// across the turn or the file writes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix::runs {

// The work item's summary sentence.
inline constexpr std::string_view kKestrixRunWorkItemSummary = "The desktop host executed a Kestrix run.";

// Runs the prompt in the active space's Kestrix session (titled "Kestrix" when new).
Result<Json> execute_kestrix_run(const state::AppHandle& app, AppState& state, std::string prompt,
                                 const std::string& run_label);

// Runs the prompt in the session of its source task (made when missing; the space's
// session when kind or id is missing or blank), titled with `title` trimmed, else
// "Kestrix 自动化". This is the run the job runner hands each scheduled or long-cycle
// execution.
Result<Json> execute_kestrix_task_run(const state::AppHandle& app, AppState& state, std::string prompt,
                                      const std::string& run_label, const std::optional<std::string>& source_kind,
                                      const std::optional<std::string>& source_task_id, const std::string& title);

// The common path: binds the session, runs the turn (no user message of its own is
// stored), detects the kind, saves the outputs, records the work item, emits
// "kestrix:runner-message" and answers {"artifactKind", "artifacts", "response",
// "sessionId", "success": true}. Nothing is saved when the turn fails; a failure after
// it ends the run with its text and leaves the files written before it.
Result<Json> execute_kestrix_run_in_session(const state::AppHandle& app, AppState& state, std::string prompt,
                                            const std::string& run_label, std::string session_id, std::string title,
                                            std::string context_id);

// Store step: pushes the run's "automation" work item ("Kestrix <run label>", the
// prompt as description, priority 2, metadata {"artifactKind", "artifacts",
// "sessionId", "source"}).
Result<void> record_kestrix_run_work_item_in_store(AppState& state, const std::string& run_label,
                                                   const std::string& prompt, const std::string& session_id,
                                                   const std::string& artifact_kind, const std::vector<Json>& artifacts);

}  // namespace vantor::kestrix::runs
