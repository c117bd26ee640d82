// src/llm_transport/requests_wait.h
//
// Work that a model request must not overtake: a user's question is written to the
// files beside the building of the prompt that asks about it, and no request leaves
// the process before that write is done (a crash during the answer then keeps the
// question). Every model transfer waits here first.
#pragma once

#include <future>

namespace vantor::llm_transport {

// Model requests started from now on wait for `work` to end.
void hold_model_requests_for(std::shared_future<void> work);

// Waits for every piece of work handed to `hold_model_requests_for` so far.
void wait_for_work_before_model_requests();

}  // namespace vantor::llm_transport
