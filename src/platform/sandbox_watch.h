#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/process.h"

// The limits of one confined command and the watch that holds it to them.
//
// A command runs in a process-id namespace of its own, whose first process (bwrap's
// init) reports itself on bwrap's status pipe before the command starts. The watch
// takes that process, sets the kernel's limits on it (which everything it starts
// inherits), only then lets bwrap go on, and from there on counts the namespace's
// processes and their memory a few times a second; past a limit it kills the first
// process, and with it the whole namespace.
//
// What holds what: open files and the data of any one process are kernel limits
// (RLIMIT_NOFILE, RLIMIT_DATA). The number of processes is the watch's count of the
// namespace, since RLIMIT_NPROC does not bind an account started as root and counts
// per account rather than per command otherwise; it is still set, as a kernel bound on
// processes and threads together where it does apply (within the command's own user
// namespace). Memory is the namespace's proportional share of private and shared
// memory, summed, as the watch measures it; an address-space limit (RLIMIT_AS) is not
// used, since JavaScript engines and browsers reserve far more address space than they
// ever touch and would not start under a useful one.
namespace vantor::platform::sandbox_watch {

struct SandboxLimits {
  std::uint64_t max_processes = 256;
  std::uint64_t max_memory_bytes = std::uint64_t{2} << 30;
  std::uint64_t max_open_files = 4096;
};

enum class LimitBreach {
  none,
  processes,           // more processes than allowed
  memory,              // more memory than allowed
  stopped_supervisor,  // the sandbox's first process was left stopped with the command gone
  limits_not_applied,  // the kernel limits could not be set; the command never started
};

// One sentence a user reads: which limit ended the command, with its value.
std::string breach_text(LimitBreach breach, const SandboxLimits& limits);

class SandboxWatch {
 public:
  // Starts watching: `status_report` is the read end of bwrap's "--json-status-fd"
  // pipe (only its first report is read here, so the exit report stays for
  // sandbox_launch::reported_command_exit), `release` the write end of its
  // "--block-fd" pipe, written once the limits are set.
  static std::shared_ptr<SandboxWatch> start(process::SharedFd status_report, process::SharedFd release,
                                             SandboxLimits limits);
  ~SandboxWatch();
  SandboxWatch(const SandboxWatch&) = delete;
  SandboxWatch& operator=(const SandboxWatch&) = delete;

  // Stops the watch (call it once bwrap has ended) and answers what, if anything, it
  // ended the sandbox for. Without it the watch goes on on its own as long as the
  // sandbox stands, so dropping the last handle early never leaves a command unwatched
  // (or held before its start).
  LimitBreach finish();
  LimitBreach breach() const { return breach_.load(); }
  const SandboxLimits& limits() const { return limits_; }

 private:
  SandboxWatch(process::SharedFd status_report, process::SharedFd release, SandboxLimits limits);
  void run();
  bool wait_for_first_process();
  bool apply_limits();
  bool look();  // false once nothing of the sandbox is left
  void end_sandbox(LimitBreach breach);

  process::SharedFd status_report_;
  process::SharedFd release_;
  SandboxLimits limits_;
  std::atomic<bool> stop_{false};
  std::atomic<LimitBreach> breach_{LimitBreach::none};
  pid_t first_pid_ = -1;
  process::SharedFd first_pidfd_;
  std::string pid_namespace_;  // "pid:[N]", as /proc/<pid>/ns/pid reads
  int stopped_looks_ = 0;      // looks in a row that found the first process alone and stopped
  std::mutex done_mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
};

}  // namespace vantor::platform::sandbox_watch
