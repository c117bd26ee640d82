#pragma once

#include <exception>
#include <string>

#include "base/result.h"

namespace vantor::commands::brand_workspace {

// Runs `work`, which returns a Result, turning an exception of the database library
// into a failure with its message.
template <class F>
auto guarded(F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& failure) {
    return fail(std::string(failure.what()));
  }
}

}  // namespace vantor::commands::brand_workspace
