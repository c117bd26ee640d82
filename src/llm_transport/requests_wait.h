// src/llm_transport/requests_wait.h
//
// Work that a model request must not overtake: a user's question is written to the
// files beside the building of the prompt that asks about it, and no request leaves
// the process before that write is done (a crash during the answer then keeps the
// question). Every model transfer waits here first, and so does whatever ends the
// application state, so the write never outlives what it writes to.
#pragma once

#include <functional>

namespace vantor::llm_transport {

// Starts `work` on the blocking pool; model requests started from now on, and
// `wait_for_held_work`, wait for it to end. A waiter that finds it not yet begun (the
// pool busy, or refusing work while the program ends) runs it itself, so it runs
// exactly once. `work` owns what it uses and reports its own failures.
void run_before_model_requests(std::function<void()> work);

// Waits for (or runs) all the work handed to `run_before_model_requests` so far.
void wait_for_held_work();

}  // namespace vantor::llm_transport
