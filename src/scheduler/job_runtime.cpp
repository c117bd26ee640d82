#include "scheduler/job_runtime.h"

// Filled in next: every operation answers a plain failure until its body lands.

namespace vantor::scheduler::job_runtime {

namespace {
constexpr const char* kNotYet = "not available";
}  // namespace

bool register_live_run(std::string_view) { return false; }
void unregister_live_run(std::string_view) {}
bool is_live_run(std::string_view) { return false; }

Result<void> transition_execution_status(KestrixJobExecutionRecord&, std::string_view, const std::string&) {
  return fail(kNotYet);
}
KestrixJobExecutionRecord create_execution_record(const KestrixJobDefinitionRecord&, const std::string&,
                                                  std::optional<std::string>, std::string_view, Json) {
  return {};
}
void make_execution_id_unique(KestrixJobExecutionRecord&, const std::vector<KestrixJobExecutionRecord>&) {}
void append_execution_turn(KestrixJobExecutionRecord&, const std::string&, std::string_view, std::string_view) {}
void append_execution_turn(KestrixJobExecutionRecord&, const std::string&, std::string_view) {}
bool active_execution_exists(const std::vector<KestrixJobExecutionRecord>&, std::string_view) { return false; }
std::string definition_prompt(const KestrixJobDefinitionRecord&) { return {}; }
Result<std::optional<PreparedJobExecution>> claim_execution(AppStore&, std::int64_t,
                                                            std::optional<std::string_view>) {
  return fail(kNotYet);
}
Result<void> mark_execution_running(AppStore&, std::string_view) { return fail(kNotYet); }
Result<void> mark_execution_succeeded(AppStore&, const PreparedJobExecution&, const Json&) { return fail(kNotYet); }
Result<void> mark_execution_failed(AppStore&, const PreparedJobExecution&, std::string_view) { return fail(kNotYet); }
Result<void> mark_execution_cancelled(std::vector<KestrixJobExecutionRecord>&, std::string_view, std::string_view) {
  return fail(kNotYet);
}
void activate_definition_cooldown(AppStore&, const PreparedJobExecution&, std::string_view, const std::string&) {}
void recover_stale_job_executions(AppStore&, std::int64_t) {}
void requeue_retrying_job_executions(AppStore&, std::int64_t) {}
std::vector<std::string> enqueue_due_job_executions(AppStore&, std::int64_t) { return {}; }
std::optional<std::string> next_definition_due_after(const AppStore&, const KestrixJobDefinitionRecord&,
                                                     std::int64_t) {
  return std::nullopt;
}
std::optional<std::string> next_future_due_at(const AppStore&, const KestrixJobDefinitionRecord&, std::int64_t,
                                              std::int64_t) {
  return std::nullopt;
}
void update_source_task_after_enqueue(AppStore&, const KestrixJobDefinitionRecord&,
                                      const std::optional<std::string>&, const std::string&) {}
Result<std::string> enqueue_manual_job_execution_for_definition(AppStore&, std::string_view, std::string_view) {
  return fail(kNotYet);
}
Result<RetriedExecution> retry_job_execution(AppStore&, std::string_view) { return fail(kNotYet); }
std::optional<CancelledTarget> cancel_job_execution(AppStore&, std::string_view, std::string_view) {
  return std::nullopt;
}
Result<std::string> archive_job_execution(AppStore&, std::string_view) { return fail(kNotYet); }

}  // namespace vantor::scheduler::job_runtime
