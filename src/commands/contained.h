#pragma once

#include <exception>
#include <stdexcept>

#include "base/result.h"
#include "logging/panic_hook.h"

namespace vantor::commands {

// Runs a command's job as the shell runs one: an escaping exception is recorded as a
// panic and the command fails with the shell's text for a failed job.
template <class F>
auto contained(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    auto info = logging::panic_hook::panic_info_from_exception(std::current_exception());
    logging::panic_hook::report_panic(info);
    throw std::runtime_error(info.message);
  }
}

}  // namespace vantor::commands
