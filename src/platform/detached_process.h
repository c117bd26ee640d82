#pragma once

#include <sys/types.h>

#include "base/result.h"
#include "platform/process.h"

namespace vantor::platform::process {

// A helper program that lives on its own: started in a session of its own with its
// standard streams on the null device, so it keeps running after this program exits.
// Destroying the handle leaves it running; only `kill_and_reap` ends it.
class DetachedProcess {
 public:
  // Starts `options.argv` with `options.cwd` and `options.env` (on top of the inherited
  // environment); the start's error text when the program cannot be run.
  static Result<DetachedProcess> spawn(const ProcessOptions& options);

  pid_t pid() const { return pid_; }
  // Kills the child's whole session group and waits for it; both outcomes are ignored.
  void kill_and_reap();

 private:
  pid_t pid_ = -1;
};

}  // namespace vantor::platform::process
