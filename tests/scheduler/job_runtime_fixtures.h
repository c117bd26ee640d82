#pragma once

// Records the job runtime tests build their stores from.

#include <string>

#include "scheduler/job_runtime.h"

namespace vantor::scheduler::job_runtime::fixtures {

// An execution of the definition with the status given and nothing else of its life.
inline KestrixJobExecutionRecord job_execution(std::string id, std::string definition_id, std::string status,
                                               std::string updated_at = "1") {
  KestrixJobExecutionRecord execution;
  execution.id = std::move(id);
  execution.definition_id = std::move(definition_id);
  execution.status = std::move(status);
  execution.worker_mode = kWorkerMode;
  execution.created_at = "1";
  execution.updated_at = std::move(updated_at);
  return execution;
}

}  // namespace vantor::scheduler::job_runtime::fixtures
