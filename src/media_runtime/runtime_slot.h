// src/media_runtime/runtime_slot.h
#pragma once

#include <memory>

#include "base/async.h"
#include "base/fixed_rate_loop.h"

namespace vantor::media_runtime {

// The running media-generation dispatcher, kept in the application state's slot:
// empty until the first start, emptied again at exit. The stop flag is shared with the
// dispatcher task, which reads it after every pass.
struct MediaGenerationRuntime {
  runtime::StopFlag stop;
  std::unique_ptr<runtime::FixedRateLoop> dispatcher;
};

}  // namespace vantor::media_runtime
