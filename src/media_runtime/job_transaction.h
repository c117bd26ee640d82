// src/media_runtime/job_transaction.h
//
// What every writer of job and attempt rows shares: bound optional values, the
// final-status guard, and running one job's change as a single transaction so a kill
// or a concurrent writer never sees half of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "media_runtime/job_records.h"
#include "state/app_handle.h"

namespace SQLite {
class Database;
class Statement;
}

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

void bind_text_or_null(SQLite::Statement& statement, int index, const std::optional<std::string>& value);
void bind_i64_or_null(SQLite::Statement& statement, int index, std::optional<std::int64_t> value);

// Binds the four final statuses to the parameters `first` .. `first + 3`, for a
// "status <> ? AND status <> ? AND status <> ? AND status <> ?" guard. The guards are
// written as comparisons rather than NOT IN over bound values, for which SQLite builds
// a temporary table on every run.
void bind_final_statuses(SQLite::Statement& statement, int first);

// Loads the job and runs `step` on it in one BEGIN IMMEDIATE transaction: what the step
// writes commits together or not at all, and nobody writes the job between the load
// and the step. True when the step wrote (it answers true); false when there is no such
// job or the step left it alone.
Result<bool> change_job_atomically(SQLite::Database& db, std::string_view job_id,
                                   const std::function<Result<bool>(SQLite::Database&, const LoadedJob&)>& step);

// The application state registered with the handle, or "application state is not
// available".
Result<AppState*> state_of(const state::AppHandle& app);

}  // namespace vantor::media_runtime
