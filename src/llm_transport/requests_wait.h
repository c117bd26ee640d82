// src/llm_transport/requests_wait.h
//
// Work that a model request must not overtake: a user's question is written to the
// files beside the building of the prompt that asks about it, and no request leaves
// the process before that write has put the question in the files (a crash during the
// answer then keeps the question). Every model transfer waits here first; whatever ends
// the application state waits for the whole work, so it never outlives what it writes
// to.
#pragma once

#include <functional>

namespace vantor::llm_transport {

// What held work calls once the requests may go, before the rest of it: the part the
// requests must not overtake is done.
using LetRequestsGo = std::function<void()>;

// Starts `work` on the blocking pool; model requests started from now on wait until it
// calls the function it is given (or ends), and `wait_for_held_work` until it ends. A
// waiter that finds it not yet begun (the pool busy, or refusing work while the program
// ends) runs it itself, so it runs exactly once. `work` owns what it uses and reports
// its own failures.
void run_before_model_requests(std::function<void(const LetRequestsGo&)> work);

// What a model request waits for: each work handed to `run_before_model_requests` so
// far has let the requests go, or ended (run here when not yet begun).
void wait_before_model_request();

// Waits for (or runs) all the work handed to `run_before_model_requests` so far, to its
// end.
void wait_for_held_work();

}  // namespace vantor::llm_transport
