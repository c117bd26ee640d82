#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Requests for the knowledge index jobs. A request is noted in the index runtime state,
// where the index status shows it; the job runner that carries the builds out arrives
// with the index build and takes these requests over.
namespace vantor::knowledge_index::jobs {

// Makes the catalog ready, plans its migration and schedules the job the plan asks for;
// unless a full rebuild was scheduled, then asks for a visual backfill when the catalog
// has items or a build runs, else for the start-up rebuild ("ensure-ready"). Returns the
// first error of the catalog, the planning, the schema marking or the status.
Result<void> ensure_catalog_ready_async(const shell::AppHandle& app, AppState& state);

// A full catalog rebuild for `reason`, noted as the pending rebuild reason.
void schedule_rebuild(const shell::AppHandle& app, AppState& state, std::string_view reason);
// A backfill of the visual analysis for `reason`, noted as the pending rebuild reason.
void schedule_visual_backfill(const shell::AppHandle& app, AppState& state, std::string_view reason);
// A full-text index rebuild, of one source or of all.
void schedule_fts_rebuild(const shell::AppHandle& app, AppState& state,
                          const std::optional<std::string>& source_id);
// A rebuild of the blocks and citation anchors, of one source or of all.
void schedule_block_anchor_rebuild(const shell::AppHandle& app, AppState& state,
                                   const std::optional<std::string>& source_id);
// One catalog summary refresh on the blocking pool, beside any index job. A failure is
// written to the standard error stream as "[Vantor knowledge index] <reason> failed: …"
// (reason "catalog-refresh" when blank); nothing is awaited or retried.
// Runs inline when `app` is not the application's own long-lived handle, so that a
// short-lived handle is never used after its caller has returned.
void refresh_catalog_async(const shell::AppHandle& app, AppState& state, std::string_view reason);
// A new parse of every cached canonical document.
void schedule_canonical_reparse(const shell::AppHandle& app, AppState& state);

}  // namespace vantor::knowledge_index::jobs
