#include "platform/process.h"
#include "platform/keeper_mode.h"
#include "platform/spawn_support.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"

extern char** environ;

namespace vantor::platform::process {

void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

namespace {

// The write end of the pipe the SIGTERM handler writes to; -1 until one is installed.
std::atomic<int> termination_pipe{-1};

void note_termination_request(int) {
  const int saved = errno;
  const char one = 1;
  const int fd = termination_pipe.load();
  if (fd >= 0) [[maybe_unused]] const ssize_t written = ::write(fd, &one, 1);
  errno = saved;
}

}  // namespace

void quit_on_termination_request(std::function<void()> quit) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  (void)::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  termination_pipe.store(ends[1]);
  struct sigaction action {};
  action.sa_handler = note_termination_request;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0) return;
  // Waits in a read, not in the handler: what quitting takes is not safe in a signal
  // handler.
  std::thread([read_end = ends[0], quit = std::move(quit)] {
    char byte = 0;
    while (true) {
      const ssize_t got = ::read(read_end, &byte, 1);
      if (got == 1) break;
      if (got < 0 && errno == EINTR) continue;
      return;
    }
    quit();
  }).detach();
}

namespace {

// Takes and lets go of a block large enough to make the heap this thread allocates from
// shrink to its live end, while the trim limit is at nothing.
void shrink_own_heap() {
  constexpr std::size_t kShrinkingBlock = 256 << 10;
  void* volatile block = std::malloc(kShrinkingBlock);  // kept from being optimised away
  std::free(block);
}

}  // namespace

void release_free_memory() {
  // `malloc_trim` gives back the free pages inside every heap but the free top of the
  // first heap only, and the top kept for the next large block can be most of what a
  // long answer left: another heap's top stayed (7.7 MiB after twelve 1 MiB answers,
  // one run in four). Each heap is made to shrink from a thread that allocates from it:
  // this one, and fresh threads, which the allocator hands the heaps in turn.
  static std::mutex releasing;  // the trim limit is the whole program's
  std::lock_guard lock(releasing);
  ::mallopt(M_TRIM_THRESHOLD, 0);
  shrink_own_heap();
  for (int i = 0; i < kHeaps; ++i) {
    try {
      std::thread(shrink_own_heap).join();
    } catch (const std::system_error&) {
      break;  // no thread to spare: the heaps keep their tops until the next release
    }
  }
  ::mallopt(M_TRIM_THRESHOLD, kHeapTopKept);
  ::malloc_trim(0);
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}


// Reads what is available on `fd` into `out`; false at end of output.
bool drain(int fd, std::string& out) {
  char buffer[8192];
  while (true) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      out.append(buffer, static_cast<std::size_t>(count));
      if (static_cast<std::size_t>(count) < sizeof buffer) return true;
      continue;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

SharedFd SharedFd::adopt(int fd) {
  SharedFd shared;
  if (fd >= 0) {
    shared.fd_ = std::shared_ptr<const int>(new int(fd), [](const int* owned) {
      ::close(*owned);
      delete owned;
    });
  }
  return shared;
}

std::vector<std::string> build_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> variables;
  if (!options.clear_env) {
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      auto equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
  }
  for (const auto& [name, value] : options.env) variables[name] = value;
  std::vector<std::string> result;
  result.reserve(variables.size());
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The pid in a launcher's report of the process it started ("child-pid": N), once the
// number is written whole; 0 before that.
pid_t reported_child_pid(std::string_view report) {
  constexpr std::string_view kKey = "\"child-pid\":";
  const auto key = report.find(kKey);
  if (key == std::string_view::npos) return 0;
  std::size_t at = key + kKey.size();
  while (at < report.size() && report[at] == ' ') ++at;
  const std::size_t digits = at;
  pid_t pid = 0;
  for (; at < report.size() && report[at] >= '0' && report[at] <= '9'; ++at) pid = pid * 10 + (report[at] - '0');
  return at > digits && at < report.size() ? pid : 0;
}

// Whether our own child `pid` has ended, without reaping it.
bool child_has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The read end of a pipe whose write end this program alone holds for the whole of its
// life (close-on-exec, so no child gets it): a keeper polling the read end sees it
// close the moment this program is gone, however it ended. -1 when there is none.
int program_life_read_end() {
  static const int read_end = [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    // The write end is never closed: its end is this program's.
    return ends[0];
  }();
  return read_end;
}

// The keeper of ProcessOptions::end_with_program, the program of that name beside this
// executable (as installed and as built), open for reading; -1 (with errno set) when
// it is not there. It is started through this descriptor, not its path: the thread
// that starts a sandbox may see another /tmp than the program (see sandbox_launch.cpp),
// and a build may lie there.
int keeper_program() {
  static const int keeper = [] {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return -1;
    return ::open((self.parent_path() / kKeeperProgramName).c_str(), O_RDONLY | O_CLOEXEC);
  }();
  if (keeper < 0) errno = ENOENT;
  return keeper;
}

// The file `program` names as posix_spawnp finds it: itself when it holds a slash, else
// the first executable one in the folders of this program's PATH. Nothing (with errno
// set) when there is none, as posix_spawnp would fail.
std::optional<std::string> program_on_path(const std::string& program) {
  const auto usable = [](const std::string& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) {
      errno = EACCES;
      return false;
    }
    return ::access(candidate.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) {
    if (usable(program)) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  int first_error = ENOENT;
  while (true) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
    if (usable(candidate)) return candidate;
    if (errno == EACCES) first_error = EACCES;
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  errno = first_error;
  return std::nullopt;
}

// The child must not inherit this program's ignored SIGPIPE or its signal mask.
void reset_child_signals(posix_spawnattr_t& attributes) {
  sigset_t default_signals, empty_mask;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setsigmask(&attributes, &empty_mask);
}


Result<ChildProcess> ChildProcess::spawn(const ProcessOptions& options) {
  ignore_broken_pipes();
  if (options.argv.empty()) return fail("no program to start");

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", std::strerror(errno)));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return fail(fmt::format("pipe: {}", std::strerror(errno)));
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    return fail(fmt::format("pipe: {}", std::strerror(errno)));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // A file already open at the number it is to have keeps its close-on-exec flag
  // through dup2, so it is handed over from a copy at another number.
  std::vector<SharedFd> moved_copies;
  for (const InheritedFile& inherited : options.inherited_files) {
    int source = inherited.file.get();
    if (source < 0 || inherited.child_fd <= STDERR_FILENO) {
      posix_spawn_file_actions_destroy(&actions);
      for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
      return fail("an inherited file must be open and go to descriptor 3 or above");
    }
    if (source == inherited.child_fd) {
      moved_copies.push_back(SharedFd::adopt(::fcntl(source, F_DUPFD_CLOEXEC, inherited.child_fd + 1)));
      source = moved_copies.back().get();
    }
    posix_spawn_file_actions_adddup2(&actions, source, inherited.child_fd);
  }
  // Under a keeper (see ProcessOptions::end_with_program) the program runs as the
  // keeper's child: the keeper finds this program's life pipe and the files it holds at
  // the numbers after the child's own, and the program itself after "--".
  std::vector<std::string> argv_strings = options.argv;
  std::string program = options.argv[0];
  int start_error = 0;
  bool missing_keeper = false;
  if (options.end_with_program) {
    int highest = STDERR_FILENO;
    for (const InheritedFile& inherited : options.inherited_files) highest = std::max(highest, inherited.child_fd);
    std::vector<int> keeper_files{program_life_read_end()};
    for (const SharedFd& held : options.held_by_keeper) keeper_files.push_back(held.get());
    const int first = highest + 1;
    // Copied above every number the child's files take, so that no earlier handing
    // over lands on one before its turn.
    const int above = first + static_cast<int>(keeper_files.size());
    for (std::size_t index = 0; index < keeper_files.size(); ++index) {
      moved_copies.push_back(
          SharedFd::adopt(keeper_files[index] < 0 ? -1 : ::fcntl(keeper_files[index], F_DUPFD_CLOEXEC, above)));
      if (!moved_copies.back()) {
        start_error = errno != 0 ? errno : EBADF;
        break;
      }
      posix_spawn_file_actions_adddup2(&actions, moved_copies.back().get(), first + static_cast<int>(index));
    }
    auto found = program_on_path(options.argv[0]);
    if (!found && start_error == 0) start_error = errno;
    // Its copy, too, lies above every number the child's files take.
    const int keeper = keeper_program();
    if (keeper < 0 && start_error == 0) {
      start_error = errno;
      missing_keeper = true;
    } else if (keeper >= 0) {
      moved_copies.push_back(SharedFd::adopt(::fcntl(keeper, F_DUPFD_CLOEXEC, above)));
      if (!moved_copies.back() && start_error == 0) start_error = errno != 0 ? errno : EBADF;
      program = fmt::format("/proc/self/fd/{}", moved_copies.back().get());
    }
    argv_strings = {kKeeperProgramName, kKeeperMode, std::to_string(first), std::to_string(keeper_files.size() - 1),
                    "--", found.value_or(options.argv[0])};
    argv_strings.insert(argv_strings.end(), options.argv.begin() + 1, options.argv.end());
  }
  std::string cwd = options.cwd ? options.cwd->string() : std::string();
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, default signal handling and an empty signal mask.
  posix_spawnattr_setpgroup(&attributes, 0);
  reset_child_signals(attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> env_strings = build_environment(options);
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(env_strings);
  // The keeper is started through its descriptor; a program is looked up on PATH.
  const auto launch = [&](pid_t* started) {
    return options.end_with_program
               ? ::posix_spawn(started, program.c_str(), &actions, &attributes, argv.data(), envp.data())
               : ::posix_spawnp(started, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  };

  pid_t pid = -1;
  int error = start_error;
  std::string prepare_error;
  if (error != 0) {
    // Nothing to start: the program or the keeper's files are missing.
  } else if (options.prepare_starting_thread) {
    struct Start {
      std::mutex mutex;
      std::condition_variable done_changed;
      bool done = false;
    };
    auto start = std::make_shared<Start>();
    // What the thread reads of this frame it reads before `done`; after that it only
    // waits (without reaping) for the child to end.
    std::thread([&, start, prepare = options.prepare_starting_thread] {
      pid_t started = -1;
      if (auto prepared = prepare(); !prepared) {
        prepare_error = prepared.error().message();
      } else {
        error = launch(&started);
        pid = started;
      }
      {
        std::lock_guard lock(start->mutex);
        start->done = true;
      }
      start->done_changed.notify_all();
      if (started <= 0) return;
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(started), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
    }).detach();
    std::unique_lock lock(start->mutex);
    start->done_changed.wait(lock, [&] { return start->done; });
  } else {
    error = launch(&pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (error != 0 || !prepare_error.empty()) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ErrorFacts facts;
    facts.cause_text = prepare_error.empty() ? std::string(std::strerror(error)) : prepare_error;
    // The text is made before the facts move into the error: the arguments of one call
    // are evaluated in no set order.
    std::string text = missing_keeper
                           ? fmt::format("failed to start `{}`: {} is missing beside this program: {}", options.argv[0],
                                         kKeeperProgramName, *facts.cause_text)
                           : fmt::format("failed to start `{}`: {}", options.argv[0], *facts.cause_text);
    return fail(Error(std::move(text), ErrorKind::other, std::move(facts)));
  }

  ChildProcess child;
  child.pid_ = pid;
  child.stdin_fd_ = in_pipe[1];
  child.stdout_fd_ = out_pipe[0];
  child.stderr_fd_ = err_pipe[0];
  if (options.started_process_report) {
    const int report = options.started_process_report.get();
    ::fcntl(report, F_SETFL, ::fcntl(report, F_GETFL) | O_NONBLOCK);
    child.started_report_ = options.started_process_report;
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    exit_fd_ = std::exchange(other.exit_fd_, -1);
    stdout_buffer_ = std::move(other.stdout_buffer_);
    status_ = std::exchange(other.status_, std::nullopt);
    started_report_ = std::exchange(other.started_report_, SharedFd());
    reported_pid_ = std::exchange(other.reported_pid_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (pid_ > 0 && !try_wait()) {
    kill_group(SIGKILL);
    wait();
  }
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(exit_fd_);
  pid_ = -1;
}

Result<void> ChildProcess::write_stdin(std::string_view data) {
  while (!data.empty()) {
    if (stdin_fd_ < 0) return fail("standard input is closed");
    ssize_t count = ::write(stdin_fd_, data.data(), data.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("write to child: {}", std::strerror(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

std::optional<std::string> ChildProcess::read_stdout_line(std::chrono::milliseconds timeout) {
  const std::int64_t deadline = monotonic_ms() + timeout.count();
  while (true) {
    if (auto newline = stdout_buffer_.find('\n'); newline != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, newline);
      stdout_buffer_.erase(0, newline + 1);
      return line;
    }
    if (stdout_fd_ < 0) return std::nullopt;
    std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) return std::nullopt;
    pollfd entry{stdout_fd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t count = ::read(stdout_fd_, buffer, sizeof buffer);
    if (count > 0) {
      stdout_buffer_.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      close_fd(stdout_fd_);
    }
  }
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int raw = 0;
  pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == pid_) status_ = decode_status(raw);
  return status_;
}

std::optional<ExitStatus> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (try_wait() || pid_ <= 0) return status_;
  // Our own unreaped child: its id cannot have been reused, so the pidfd names it.
  if (exit_fd_ < 0) exit_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  const std::int64_t deadline = monotonic_ms() + timeout.count();
  while (!try_wait()) {
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) return std::nullopt;
    if (exit_fd_ >= 0) {
      pollfd entry{exit_fd_, POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(left));
    } else {
      // A kernel without pidfds: short naps keep the wait close to the exit.
      ::poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left, 2)));
    }
  }
  return status_;
}

ExitStatus ChildProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) {
      status_ = ExitStatus{};
      return *status_;
    }
  }
  status_ = decode_status(raw);
  return *status_;
}

void ChildProcess::kill_group(int signal) {
  // Once reaped, the id may belong to someone else.
  if (pid_ <= 0 || status_) return;
  signal_reported_process(signal);
  ::kill(-pid_, signal);
}

void ChildProcess::signal_reported_process(int signal) {
  if (started_report_) {
    // The report comes within milliseconds of the start; a launcher that ends without
    // it started nothing, and one that hangs before it is not waited for long.
    constexpr std::int64_t kReportWaitMs = 2000;
    const std::int64_t deadline = monotonic_ms() + kReportWaitMs;
    std::string report;
    while (!(reported_pid_ = reported_child_pid(report))) {
      char buffer[512];
      const ssize_t count = ::read(started_report_.get(), buffer, sizeof buffer);
      if (count > 0) {
        report.append(buffer, static_cast<std::size_t>(count));
        continue;
      }
      if (count == 0 || (errno != EAGAIN && errno != EINTR) || child_has_ended(pid_)) break;
      const std::int64_t left = deadline - monotonic_ms();
      if (left <= 0) break;
      pollfd entry{started_report_.get(), POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left, 5)));
    }
    started_report_ = SharedFd();
  }
  if (reported_pid_ <= 0) return;
  // The reported process is signalled only while it is still this child's own: once it
  // has ended and been reaped, its id may name another process. Under a keeper it is
  // the child of the keeper's child, or the keeper's own once that one has ended.
  const auto still_ours = [&] {
    const pid_t parent = parent_of(reported_pid_);
    return parent == pid_ || (parent > 0 && parent_of(parent) == pid_);
  };
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, reported_pid_, 0));
  if (handle < 0) {
    // A kernel without pidfds: the check and the signal are then two steps.
    if (errno == ENOSYS && still_ours()) ::kill(reported_pid_, signal);
    return;
  }
  if (still_ours()) ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
  ::close(handle);
}

Result<ProcessOutput> run_process(const ProcessOptions& options) {
  auto spawned = ChildProcess::spawn(options);
  if (!spawned) return std::unexpected(spawned.error());
  ChildProcess& child = *spawned;

  for (int fd : {child.stdin_fd(), child.stdout_fd(), child.stderr_fd()}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ProcessOutput output;
  std::string_view pending_input = options.stdin_data;
  if (pending_input.empty()) child.close_stdin();
  bool stdout_open = true, stderr_open = true;
  const std::int64_t deadline =
      options.timeout ? monotonic_ms() + options.timeout->count() : INT64_MAX;
  // Waits are cut into short slices so a stop request is seen at once.
  constexpr std::int64_t kStopCheckMs = 50;
  const auto stop_requested = [&] {
    return (options.stop && options.stop->stop_requested()) || base::process_stop_flag().stop_requested();
  };
  // Whether the run must end now: its time is up or it was asked to stop.
  const auto must_end = [&] {
    if (stop_requested()) {
      output.stopped = true;
      return true;
    }
    if (monotonic_ms() >= deadline) {
      output.timed_out = true;
      return true;
    }
    return false;
  };

  while ((stdout_open || stderr_open) && !must_end()) {
    std::vector<pollfd> entries;
    if (stdout_open) entries.push_back({child.stdout_fd(), POLLIN, 0});
    if (stderr_open) entries.push_back({child.stderr_fd(), POLLIN, 0});
    if (child.stdin_fd() >= 0) entries.push_back({child.stdin_fd(), POLLOUT, 0});
    const int wait_ms = static_cast<int>(std::min<std::int64_t>(deadline - monotonic_ms(), kStopCheckMs));
    int ready = ::poll(entries.data(), entries.size(), std::max(wait_ms, 0));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const pollfd& entry : entries) {
      if (entry.revents == 0) continue;
      if (entry.fd == child.stdin_fd()) {
        ssize_t count = ::write(entry.fd, pending_input.data(), pending_input.size());
        if (count > 0) pending_input.remove_prefix(static_cast<std::size_t>(count));
        if ((count < 0 && errno != EAGAIN && errno != EINTR) || pending_input.empty()) {
          child.close_stdin();
        }
      } else if (entry.fd == child.stdout_fd()) {
        stdout_open = drain(entry.fd, output.stdout_text);
      } else {
        stderr_open = drain(entry.fd, output.stderr_text);
      }
    }
  }

  // Both outputs can close before the child ends; the time limit and a stop still hold.
  while (!output.timed_out && !output.stopped && !child.try_wait()) {
    if (must_end()) break;
    const std::int64_t slice = std::min<std::int64_t>(deadline - monotonic_ms(), kStopCheckMs);
    child.wait_for_exit(std::chrono::milliseconds(std::max<std::int64_t>(slice, 0)));
  }
  if (output.timed_out || output.stopped) child.kill_group(SIGKILL);
  output.status = child.wait();
  return output;
}

}  // namespace vantor::platform::process
