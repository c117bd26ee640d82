#include "media_runtime/job_transaction.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "media_runtime/job_store.h"
#include "state/managed_handle.h"

namespace vantor::media_runtime {

void bind_text_or_null(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

void bind_i64_or_null(SQLite::Statement& statement, int index, std::optional<std::int64_t> value) {
  if (value) {
    statement.bind(index, static_cast<std::int64_t>(*value));
  } else {
    statement.bind(index);
  }
}

void bind_final_statuses(SQLite::Statement& statement, int first) {
  statement.bind(first, MediaJobStatus::kCompleted);
  statement.bind(first + 1, MediaJobStatus::kFailed);
  statement.bind(first + 2, MediaJobStatus::kCancelled);
  statement.bind(first + 3, MediaJobStatus::kDeadLettered);
}

Result<bool> change_job_atomically(SQLite::Database& db, std::string_view job_id,
                                   const std::function<Result<bool>(SQLite::Database&, const LoadedJob&)>& step) {
  bool wrote = false;
  auto done = with_immediate_transaction(db, [&](SQLite::Database& connection) -> Result<void> {
    try {
      auto loaded = load_job_with_current_attempt(connection, job_id);
      if (!loaded) return fail(loaded.error());
      if (!*loaded) return {};
      auto stepped = step(connection, **loaded);
      if (!stepped) return fail(stepped.error());
      wrote = *stepped;
      return {};
    } catch (const std::exception& failure) {
      return fail(failure.what());
    }
  });
  if (!done) return fail(done.error());
  return wrote;
}

Result<AppState*> state_of(const state::AppHandle& app) {
  AppState* state = state::managed_state(app);
  if (state == nullptr) return fail("application state is not available");
  return state;
}

}  // namespace vantor::media_runtime
