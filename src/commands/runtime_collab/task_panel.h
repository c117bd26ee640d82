#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "runtime_records/kestrix_jobs.h"
#include "store/app_store_fwd.h"

// The task panel: one list of what waits for a person or an agent (pending review
// dockets, the tasks of every team session, every Kestrix job definition), each shown in
// one status vocabulary: "review", "blocked", "running", "queued", "failed", "paused",
// "completed". Status texts are compared whole and case-sensitively; a text no rule
// names takes the last rule.
namespace vantor::commands::runtime_collab {

// The limit the panel uses when the request names none.
inline constexpr std::size_t kTaskPanelDefaultLimit = 500;

// Ordering rank of a panel status: "review" 0, "blocked" 1, "running" 2, "queued" 3,
// "failed" 4, "paused" 5, "completed" 6, any other text 9.
unsigned panel_status_rank(std::string_view status);

// Panel status of a team task status ("todo", "claimed" and unknown words wait as "queued").
std::string_view collab_panel_status(std::string_view task_status);

// Panel status of a review docket status ("pending" and unknown words are "review").
std::string_view docket_panel_status(std::string_view docket_status);

// Panel status of a job definition given the status of its latest execution: a
// definition awaiting confirmation is "queued", an active cooldown "blocked", then the
// execution decides ("running", "completed", "failed"), else "queued" when enabled and
// "paused" when not.
std::string_view kestrix_definition_status(const runtime_records::KestrixJobDefinitionRecord& definition,
                                           std::optional<std::string_view> latest_execution_status);

// The text a Kestrix task is about: the first of the payload's "goal", "prompt",
// "objective" and "stepPrompt" that is a non-blank string, trimmed; else
// "当前任务没有附带说明内容。".
std::string kestrix_task_content(const runtime_records::KestrixJobDefinitionRecord& definition);

// Builds the panel from the store (read only; the caller holds the store lock):
// {"count", "items", "success": true}, items ordered by status rank, then newest
// "updatedAt", then approval, team and Kestrix items in store order; at most `limit`
// (at least 1) items.
Json build_task_panel(std::size_t limit, const store::AppStore& store);

}  // namespace vantor::commands::runtime_collab
