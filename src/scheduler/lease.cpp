#include "scheduler/lease.h"

namespace vantor::scheduler::lease {

void lease_execution(runtime_records::KestrixJobExecutionRecord& execution, std::string_view worker_id,
                     std::string_view worker_mode, std::int64_t heartbeat_timeout_ms, const std::string& now) {
  execution.status = "leased";
  execution.worker_id = std::string(worker_id);
  execution.worker_mode = std::string(worker_mode);
  execution.heartbeat_timeout_ms = heartbeat_timeout_ms;
  execution.last_heartbeat_at = now;
  execution.updated_at = now;
}

}  // namespace vantor::scheduler::lease
