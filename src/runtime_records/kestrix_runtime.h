// src/runtime_records/kestrix_runtime.h
#pragma once

#include <memory>

#include "base/async.h"
#include "base/fixed_rate_loop.h"

namespace vantor::runtime_records {

// The running Kestrix loops, kept in the application state's runtime slot (empty while
// the runner is stopped): the stop flag they share and the scheduler loop and the
// job-runner loop. Stopping takes it out of the slot, sets the flag and aborts both.
struct KestrixRuntime {
  base::StopFlag stop;
  std::unique_ptr<base::FixedRateLoop> scheduler_loop;
  std::unique_ptr<base::FixedRateLoop> job_runner_loop;
};

}  // namespace vantor::runtime_records
