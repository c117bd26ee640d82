#pragma once

// Handing a Kestrix job execution to a worker.

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime_records/kestrix_jobs.h"

namespace vantor::scheduler::lease {

// Sets the status to "leased" directly (without the transition check), with the worker,
// its mode and heartbeat time-out, and stamps `lastHeartbeatAt` and `updatedAt`.
void lease_execution(runtime_records::KestrixJobExecutionRecord& execution, std::string_view worker_id,
                     std::string_view worker_mode, std::int64_t heartbeat_timeout_ms, const std::string& now);

}  // namespace vantor::scheduler::lease
