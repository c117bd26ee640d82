#include "media_runtime/transitions.h"

// Filled in with the state machine; until then each transition answers plainly.
namespace vantor::media_runtime {

Result<void> set_attempt_details(SQLite::Database&, const LoadedJob&, std::string_view,
                                 const std::optional<std::string>&, const std::optional<std::string>&,
                                 std::optional<std::int64_t>, const std::optional<Json>&,
                                 const std::optional<std::string>&, bool) {
  return fail("not available");
}
Result<void> update_job_result_json(SQLite::Database&, std::string_view, const Json&, bool) {
  return fail("not available");
}
Result<void> set_job_terminal_failure(SQLite::Database&, const LoadedJob&, std::string_view, std::string_view,
                                      const std::optional<Json>&) {
  return fail("not available");
}
Result<void> fail_job(const shell::AppHandle&, std::string_view, std::string_view, const std::optional<Json>&) {
  return fail("not available");
}
Result<void> complete_job_cancelled(const shell::AppHandle&, std::string_view, std::string_view) {
  return fail("not available");
}
Result<void> schedule_stage_retry_or_dead_letter(const shell::AppHandle&, std::string_view, std::string_view,
                                                 std::string_view, const std::optional<Json>&) {
  return fail("not available");
}
void emit_job_updated(const shell::AppHandle&, const AppState&, std::string_view) {}
void emit_job_log(const shell::AppHandle&, std::string_view, std::string_view, const std::optional<Json>&) {}

}  // namespace vantor::media_runtime
