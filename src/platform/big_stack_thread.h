#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace vantor::platform {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end.
// An exception escaping `body` is carried over and rethrown on the calling thread after
// the join. Fails with the system's message when the thread cannot be created (the body
// then never runs).
Result<void> run_joined_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace vantor::platform
