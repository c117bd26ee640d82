#include "kestrix/stats.h"

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestrix/frame.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::kestrix::task_control {

using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixJobExecutionRecord;

namespace {

constexpr std::size_t kRecentExecutionCount = 12;

bool counts_as_running(const std::string& status) {
  return status == "running" || status == "retrying" || status == "queued" || status == "leased";
}

bool counts_as_failed(const std::string& status) { return status == "failed" || status == "dead_lettered"; }

Json execution_summary(const KestrixJobExecutionRecord& execution) {
  return Json{{"attemptNo", execution.attempt_no},
              {"definitionId", execution.definition_id},
              {"executionId", execution.id},
              {"lastError", text_or_null(execution.last_error)},
              {"retryBucket", text_or_null(execution.retry_bucket)},
              {"runId", text_or_null(execution.run_id)},
              {"scheduledForAt", text_or_null(execution.scheduled_for_at)},
              {"status", execution.status}};
}

}  // namespace

Result<Json> handle_task_stats(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
    std::size_t drafts = 0;
    std::size_t active = 0;
    for (const KestrixJobDefinitionRecord& definition : store.kestrix_job_definitions) {
      if (definition.requires_confirmation) {
        ++drafts;
      } else if (definition.enabled) {
        ++active;
      }
    }

    // The head of the stored list, not the newest: the front end shows it as is.
    Json recent = Json::array();
    std::size_t running = 0;
    std::size_t failed = 0;
    for (const KestrixJobExecutionRecord& execution : store.kestrix_job_executions) {
      if (!execution.archived_at && recent.size() < kRecentExecutionCount) {
        recent.push_back(execution_summary(execution));
      }
      if (counts_as_running(execution.status)) ++running;
      if (counts_as_failed(execution.status)) ++failed;
    }

    return Json{
        {"definitions", {{"active", active}, {"drafts", drafts}, {"total", store.kestrix_job_definitions.size()}}},
        {"executions",
         {{"failed", failed},
          {"recent", std::move(recent)},
          {"running", running},
          {"total", store.kestrix_job_executions.size()}}},
        {"success", true}};
  });
}

}  // namespace vantor::kestrix::task_control
