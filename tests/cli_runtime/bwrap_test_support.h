// Shared by the confinement tests: whether bwrap can confine anything on this machine.
#pragma once

#include <chrono>

#include "platform/process.h"
#include "platform/sandbox_launch.h"

namespace vantor::testing {

// bwrap is found where the program looks for it and may create its namespaces
// (`bwrap --ro-bind / / true` succeeds). Tests of real confinement skip, saying so, where
// it cannot. Only the platform's launcher is asked, so a test of an earlier area than the
// command-line runtime may check it too.
inline bool bwrap_can_confine() {
  if (!platform::sandbox_launch::find_bwrap()) return false;
  platform::process::ProcessOptions options;
  options.argv = {"bwrap", "--ro-bind", "/", "/", "true"};
  options.timeout = std::chrono::seconds(10);
  auto output = platform::process::run_process(options);
  // The program's own check as well: run as root it must be able to start bwrap as an
  // unprivileged account.
  return output && !output->timed_out && output->status.success() &&
         platform::sandbox_launch::confinement_available();
}

inline constexpr char kBwrapSkipReason[] =
    "bwrap cannot run here (`bwrap --ro-bind / / true` failed): confinement is not testable on this machine";

}  // namespace vantor::testing
