#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async.h"
#include "base/result.h"

namespace vantor::platform::process {

// An open file descriptor shared by its copies and closed when the last one goes.
class SharedFd {
 public:
  SharedFd() = default;
  // Takes `fd` over (closed at the end); a negative one holds nothing.
  static SharedFd adopt(int fd);
  int get() const { return fd_ ? *fd_ : -1; }
  explicit operator bool() const { return get() >= 0; }

 private:
  std::shared_ptr<const int> fd_;
};

// A file the child finds open at `child_fd` (3 or above), e.g. a program its launcher
// reads at start.
struct InheritedFile {
  SharedFd file;
  int child_fd = 3;
};

struct ProcessOptions {
  // Program and arguments; the program is looked up on PATH when it has no slash.
  std::vector<std::string> argv;
  // Working folder of the child; the parent's when unset.
  std::optional<std::filesystem::path> cwd;
  // Variables set on top of the inherited environment (or of an empty one).
  std::vector<std::pair<std::string, std::string>> env;
  bool clear_env = false;
  // For `run_process`: bytes written to standard input, which is then closed.
  // Without it standard input is empty.
  std::string stdin_data;
  // For `run_process`: the whole process group is killed when this passes.
  std::optional<std::chrono::milliseconds> timeout;
  // Open files handed to the child at fixed numbers; nothing else this program has open
  // reaches it besides the three standard streams.
  std::vector<InheritedFile> inherited_files;
  // For `run_process`: the whole process group is killed as soon as this is requested,
  // as it is when the program begins to shut down.
  std::optional<base::StopFlag> stop;
  // The read end of a pipe on which the child reports a process it starts outside its
  // own group, as bwrap's "--info-fd" writes {"child-pid": N, ...} once it has cloned
  // the sandbox's first process. Killing the child's group kills that process first: a
  // sandbox's first process outlives a launcher killed before it has tied its own end
  // to the launcher's.
  SharedFd started_process_report;
  // Run on a thread of its own, which then starts the child and lingers until the child
  // has ended: what it changes for itself alone (its mount namespace, its account) is
  // what the child starts with, and nothing else in this program sees it. It lingers
  // because a child may tie its life to the thread that started it (bwrap's
  // "--die-with-parent"). Its failure is the start's.
  std::function<Result<void>()> prepare_starting_thread;
  // The child, and whatever it starts in its group or out of it, ends with this
  // program, at whatever moment this program ends (a crash, SIGKILL, the kernel's
  // out-of-memory kill): it is started by a keeper, the small program `vantor-keeper`
  // beside this executable (keeper_mode.h), which ends it and everything that comes to
  // the keeper when a pipe only this program holds closes. The keeper takes in the
  // orphans of whatever the child starts (a sandbox's first process, which ties itself
  // to its launcher only late in its own start-up), so none goes on under init. The child's exit
  // status is the keeper's; `argv[0]` is looked up on this program's PATH, as without
  // a keeper. A death signal of the child's own then follows the keeper, which lives
  // as long as anything it started, not the thread that spawned it.
  bool end_with_program = false;
  // For `end_with_program`: files the keeper holds open (the child does not get them)
  // until everything it started has ended, such as the write end of a pipe on which
  // the child waits for a go: the end of this program then closes no pipe the child
  // could read as the go.
  std::vector<SharedFd> held_by_keeper;
};

struct ExitStatus {
  // Exit code, or -1 when a signal ended the child.
  int code = -1;
  // The signal that ended the child, or 0.
  int signal = 0;
  bool success() const { return code == 0; }
};

struct ProcessOutput {
  ExitStatus status;
  bool timed_out = false;
  bool stopped = false;  // the stop flag or the program's shutdown ended the child
  std::string stdout_text;
  std::string stderr_text;
};

// A started child with pipes to its standard input, output and error. The child leads
// a process group of its own, so everything it starts can be ended together.
// Destroying a child that is still running kills its group and reaps it.
class ChildProcess {
 public:
  static Result<ChildProcess> spawn(const ProcessOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }

  // Writes all of `data` to the child's standard input.
  Result<void> write_stdin(std::string_view data);
  void close_stdin();

  // Reads one line (without its newline) from standard output, waiting at most
  // `timeout`. Nothing when the time ran out or the output ended.
  std::optional<std::string> read_stdout_line(std::chrono::milliseconds timeout);

  // The exit status when the child has ended, without waiting.
  std::optional<ExitStatus> try_wait();
  // The exit status once the child has ended, waiting at most `timeout` for it; the
  // wait ends as soon as it exits, not at a polling tick.
  std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds timeout);
  ExitStatus wait();

  // Sends `signal` to the child's whole process group, and first to the process it
  // reported starting outside it (see ProcessOptions::started_process_report), waiting
  // briefly for that report while the child runs and has not sent it yet.
  void kill_group(int signal);

 private:
  ChildProcess() = default;
  void release();
  void signal_reported_process(int signal);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int exit_fd_ = -1;  // a pidfd that turns readable when the child ends; opened on first wait
  std::string stdout_buffer_;
  std::optional<ExitStatus> status_;
  SharedFd started_report_;  // open until the report is read, once
  pid_t reported_pid_ = -1;
};

// Runs a child to its end, feeding `stdin_data` and collecting both outputs. On time
// out the child's process group is killed and `timed_out` is set; on a stop request
// (the options' flag, or the program's shutdown) it is killed within 50 ms and
// `stopped` is set. Fails only when the program cannot be started.
Result<ProcessOutput> run_process(const ProcessOptions& options);

// SIGTERM (what a logout or a system shutdown sends) asks the program to quit: `quit`
// runs once, on a thread of its own, instead of the process ending where it stands, so
// the exit steps run as for any quit. Children are started with the default handling
// of every signal, so they still end at a SIGTERM. Call once, early in main.
void quit_on_termination_request(std::function<void()> quit);

// Writing to a pipe or socket whose reader has gone (a child that ended, a client that
// hung up, a front end that closed our output) becomes an error of that write instead
// of the end of this program. Safe to call more than once.
void ignore_broken_pipes();

// The free memory kept at a heap's top for the next large block (see main, which sets
// it); `release_free_memory` lowers it for a moment and puts it back.
inline constexpr int kHeapTopKept = 8 << 20;
// How many heaps the allocator keeps for all threads (see main).
inline constexpr int kHeaps = 2;

// Hands the free memory the allocator still holds back to the system: after a large
// deletion, whose freed blocks otherwise stay with the threads' heaps.
void release_free_memory();

}  // namespace vantor::platform::process
