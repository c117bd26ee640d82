#include "platform/sandbox_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"

namespace vantor::platform::sandbox_watch {
namespace {

constexpr int kLookIntervalMs = 150;
// Threads and processes together, where the kernel counts them for the command alone.
constexpr std::uint64_t kTasksPerProcess = 8;

// The whole text of a small /proc file (relative to the open /proc folder).
std::string read_proc_text(int proc_fd, const std::string& name) {
  const int fd = ::openat(proc_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

// "Name:   1234 kB" of smaps_rollup, in bytes; nothing when the line is missing.
std::optional<std::uint64_t> rollup_bytes(std::string_view text, std::string_view name) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::strtoull(std::string(line.substr(name.size() + 1)).c_str(), nullptr, 10) * 1024;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

// The memory a process holds as its share: private and shared memory (not the files it
// maps, which the system can drop and read again).
std::uint64_t process_memory(int proc_fd, const std::string& pid) {
  const std::string text = read_proc_text(proc_fd, pid + "/smaps_rollup");
  const auto anon = rollup_bytes(text, "Pss_Anon");
  const auto shmem = rollup_bytes(text, "Pss_Shmem");
  if (anon || shmem) return anon.value_or(0) + shmem.value_or(0);
  return rollup_bytes(text, "Pss").value_or(0);
}

// The state letter of /proc/<pid>/stat ("R", "S", "T", "t", ...); 0 when unreadable.
char process_state(int proc_fd, pid_t pid) {
  const std::string text = read_proc_text(proc_fd, std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

bool send_pidfd_signal(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#else
  (void)pidfd;
  (void)signal;
  return false;
#endif
}

}  // namespace

std::string breach_text(LimitBreach breach, const SandboxLimits& limits) {
  switch (breach) {
    case LimitBreach::none: return {};
    case LimitBreach::processes:
      return fmt::format("the command exceeded its limit of {} processes and was stopped", limits.max_processes);
    case LimitBreach::memory:
      return fmt::format("the command exceeded its memory limit of {} MiB and was stopped",
                         limits.max_memory_bytes >> 20);
    case LimitBreach::stopped_supervisor:
      return "the command left the sandbox's supervising process stopped and was ended";
    case LimitBreach::limits_not_applied:
      return "the command's limits could not be set, so it was not started";
  }
  return {};
}

std::shared_ptr<SandboxWatch> SandboxWatch::start(process::SharedFd status_report, process::SharedFd release,
                                                  SandboxLimits limits) {
  std::shared_ptr<SandboxWatch> watch(new SandboxWatch(std::move(status_report), std::move(release), limits));
  // The thread keeps the watch alive until the sandbox is gone or the watch is stopped.
  std::thread([watch] {
    watch->run();
    std::lock_guard lock(watch->done_mutex_);
    watch->done_ = true;
    watch->done_changed_.notify_all();
  }).detach();
  return watch;
}

SandboxWatch::SandboxWatch(process::SharedFd status_report, process::SharedFd release, SandboxLimits limits)
    : status_report_(std::move(status_report)), release_(std::move(release)), limits_(limits) {}

SandboxWatch::~SandboxWatch() = default;

LimitBreach SandboxWatch::finish() {
  stop_.store(true);
  std::unique_lock lock(done_mutex_);
  done_changed_.wait(lock, [&] { return done_; });
  return breach_.load();
}

void SandboxWatch::run() {
  if (!wait_for_first_process()) return;
  if (!apply_limits()) {
    end_sandbox(LimitBreach::limits_not_applied);
    return;
  }
  // bwrap goes on (and starts the command) once it reads this byte.
  const char go = 'g';
  while (::write(release_.get(), &go, 1) < 0 && errno == EINTR) {
  }
  release_ = process::SharedFd();
  while (!stop_.load()) {
    if (!look() || breach_.load() != LimitBreach::none) return;
    pollfd entry{first_pidfd_.get(), POLLIN, 0};
    if (first_pidfd_) {
      // A pidfd turns readable when the process ends: the watch then has nothing left.
      if (::poll(&entry, 1, kLookIntervalMs) > 0) return;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLookIntervalMs));
    }
  }
}

bool SandboxWatch::wait_for_first_process() {
  std::string report;
  while (!stop_.load()) {
    pollfd entry{status_report_.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, 100);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    // One byte at a time up to the end of the first report, so nothing after it (the
    // exit report) is taken from the pipe.
    char byte = 0;
    const ssize_t count = ::read(status_report_.get(), &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;  // bwrap ended before the sandbox stood
    if (byte != '\n') {
      if (report.size() < 4096) report.push_back(byte);
      continue;
    }
    const Json document = Json::parse(report, nullptr, false);
    report.clear();
    const Json* pid = json_member(&document, "child-pid");
    const Json* pid_namespace = json_member(&document, "pid-namespace");
    if (pid == nullptr || !pid->is_number_integer()) continue;
    first_pid_ = pid->get<pid_t>();
    if (pid_namespace != nullptr && pid_namespace->is_number_unsigned()) {
      pid_namespace_ = fmt::format("pid:[{}]", pid_namespace->get<std::uint64_t>());
    }
    first_pidfd_ = process::SharedFd::adopt(open_pidfd(first_pid_));
    return true;
  }
  return false;
}

bool SandboxWatch::apply_limits() {
  const auto lower = [&](int resource, std::uint64_t wanted) {
    rlimit current{};
    if (::prlimit(first_pid_, static_cast<__rlimit_resource>(resource), nullptr, &current) != 0) return false;
    rlim_t value = static_cast<rlim_t>(wanted);
    if (current.rlim_max != RLIM_INFINITY) value = std::min(value, current.rlim_max);
    const rlimit limited{value, value};
    return ::prlimit(first_pid_, static_cast<__rlimit_resource>(resource), &limited, nullptr) == 0;
  };
  return lower(RLIMIT_NOFILE, limits_.max_open_files) &&
         lower(RLIMIT_DATA, limits_.max_memory_bytes * 2) &&
         lower(RLIMIT_NPROC, limits_.max_processes * kTasksPerProcess);
}

// A first process seen stopped and alone this many looks in a row is left stopped for
// good: one look can catch it in a passing stop while the command's last processes end.
constexpr int kStoppedLooks = 3;

bool SandboxWatch::look() {
  const int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return true;
  DIR* folder = ::fdopendir(::dup(proc_fd));
  if (folder == nullptr) {
    ::close(proc_fd);
    return true;
  }
  std::uint64_t processes = 0;
  std::uint64_t memory = 0;
  char link[64];
  while (const dirent* entry = ::readdir(folder)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    const std::string pid(name);
    if (!pid_namespace_.empty()) {
      const ssize_t length = ::readlinkat(proc_fd, (pid + "/ns/pid").c_str(), link, sizeof link);
      if (length <= 0 || std::string_view(link, static_cast<std::size_t>(length)) != pid_namespace_) continue;
    } else if (pid != std::to_string(first_pid_)) {
      continue;
    }
    ++processes;
    memory += process_memory(proc_fd, pid);
  }
  ::closedir(folder);
  // The first process alone and stopped: whoever stopped it (a tracer) is gone with
  // the command, and nothing inside can set it going again.
  const bool supervisor_left_stopped = processes == 1 && [&] {
    const char state = process_state(proc_fd, first_pid_);
    return state == 't' || state == 'T';
  }();
  ::close(proc_fd);
  if (processes > limits_.max_processes) {
    end_sandbox(LimitBreach::processes);
  } else if (memory > limits_.max_memory_bytes) {
    end_sandbox(LimitBreach::memory);
  } else if (supervisor_left_stopped && ++stopped_looks_ >= kStoppedLooks) {
    end_sandbox(LimitBreach::stopped_supervisor);
  }
  if (!supervisor_left_stopped) stopped_looks_ = 0;
  return processes > 0;
}

void SandboxWatch::end_sandbox(LimitBreach breach) {
  breach_.store(breach);
  // The namespace ends with its first process: the kernel kills all the others.
  if (first_pidfd_) {
    if (send_pidfd_signal(first_pidfd_.get(), SIGKILL)) return;
  }
  if (first_pid_ > 0) ::kill(first_pid_, SIGKILL);
}

}  // namespace vantor::platform::sandbox_watch
