#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
// What holds what: open files, the data of any one process and the size of any one
// file are kernel limits (RLIMIT_NOFILE, RLIMIT_DATA, RLIMIT_FSIZE). Where the machine
// lets this program make cgroups (v1 or v2, found at run time), each run gets its own
// pids and memory cgroup, which the kernel holds to the configured number of tasks
// (threads count) and bytes from the first instruction on; memory there includes what
// the command keeps in its private temporary folders, which live in memory. The watch
// reads the cgroups' counters to name the limit that was hit. Where there is no such
// cgroup, the watch's own count is the bound: the namespace's processes, and their
// proportional share of private and shared memory, summed (the private temporary
// folders are then sized so that together they fit in the memory limit). RLIMIT_NPROC
// is set as well, as a loose bound on processes and threads together: it counts per
// account (all the account's programs) and binds no root.
// An address-space limit (RLIMIT_AS) is not used, since JavaScript engines and
// browsers reserve far more address space than they ever touch.
//
// Writes: no file may grow past the write limit, nor past what would leave the disk of
// a writable folder with less than its free-space floor, so a full disk never costs
// the program its own saves; many files that together eat into the floor are caught
// by the watch, which looks at the free space of the writable folders' disks.
namespace vantor::platform::sandbox_watch {

struct SandboxLimits {
  std::uint64_t max_processes = 256;
  std::uint64_t max_memory_bytes = std::uint64_t{2} << 30;
  std::uint64_t max_open_files = 4096;
  // The largest file the command may write.
  std::uint64_t max_file_bytes = std::uint64_t{4} << 30;
};

// Whether runs get a memory cgroup, and a pids cgroup, here (found once, and said once
// on standard error where not); the private temporary folders are sized by the first.
bool kernel_counts_memory();
bool kernel_counts_processes();

enum class LimitBreach {
  none,
  processes,           // more processes than allowed
  memory,              // more memory than allowed
  stopped_supervisor,  // the sandbox's first process was left stopped with the command gone
  limits_not_applied,  // the kernel limits could not be set; the command never started
  file_size,           // a file grew past the write limit
  disk_space,          // the writes reached the free-space floor of a disk
};

// One sentence a user reads: which limit ended the command, with its value.
std::string breach_text(LimitBreach breach, const SandboxLimits& limits);

class SandboxWatch {
 public:
  // Starts watching: `status_report` is the read end of bwrap's "--json-status-fd"
  // pipe (only its first report is read here, so the exit report stays for
  // sandbox_launch::reported_command_exit), `release` the write end of its
  // "--block-fd" pipe, written once the limits are set. `writable` are open folders
  // (or files) the command may write to; their disks keep their free-space floor.
  static std::shared_ptr<SandboxWatch> start(process::SharedFd status_report, process::SharedFd release,
                                             SandboxLimits limits, std::vector<process::SharedFd> writable = {});
  ~SandboxWatch();
  SandboxWatch(const SandboxWatch&) = delete;
  SandboxWatch& operator=(const SandboxWatch&) = delete;

  // Stops the watch (call it once bwrap has ended, with how bwrap ended) and answers
  // what, if anything, ended the sandbox: the watch, a cgroup's limit, or the kernel's
  // signal for a file grown too large (bwrap answers 128 + SIGXFSZ). Without it the
  // watch goes on on its own as long as the sandbox stands, so dropping the last handle
  // early never leaves a command unwatched (or held before its start).
  LimitBreach finish(std::optional<process::ExitStatus> bwrap_status = std::nullopt);
  LimitBreach breach() const { return breach_.load(); }
  const SandboxLimits& limits() const { return limits_; }

 private:
  SandboxWatch(process::SharedFd status_report, process::SharedFd release, SandboxLimits limits,
               std::vector<process::SharedFd> writable);
  void run();
  bool wait_for_first_process();
  bool apply_limits();
  bool look();  // false once nothing of the sandbox is left
  void end_sandbox(LimitBreach breach);
  bool disk_below_floor() const;
  LimitBreach cgroup_breach() const;
  void remove_cgroups();

  process::SharedFd status_report_;
  process::SharedFd release_;
  SandboxLimits limits_;
  std::atomic<bool> stop_{false};
  std::atomic<LimitBreach> breach_{LimitBreach::none};
  pid_t first_pid_ = -1;
  process::SharedFd first_pidfd_;
  std::string pid_namespace_;  // "pid:[N]", as /proc/<pid>/ns/pid reads
  int stopped_looks_ = 0;      // looks in a row that found the first process alone and stopped
  struct Disk {
    process::SharedFd folder;
    std::uint64_t floor = 0;  // below this many free bytes the command is ended
  };
  std::vector<process::SharedFd> writable_;
  std::vector<Disk> disks_;
  // The size past which a file draws SIGXFSZ, and whether free space rather than the
  // write limit set it.
  std::uint64_t file_bound_ = 0;
  bool file_bound_by_floor_ = false;
  std::string pids_cgroup_;    // the run's cgroup folders; empty without one
  std::string memory_cgroup_;
  bool memory_cgroup_v2_ = false;
  std::mutex done_mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
};

}  // namespace vantor::platform::sandbox_watch
