#include "platform/sandbox_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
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

// The whole text of a small file; empty when it cannot be read.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_text(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// The number after `key` in a "key value" counter file (pids.events, memory.events,
// memory.oom_control); 0 when missing.
std::uint64_t counter(const std::string& path, std::string_view key) {
  std::istringstream lines(read_text(path));
  std::string name;
  std::uint64_t value = 0;
  while (lines >> name >> value) {
    if (name == key) return value;
  }
  return 0;
}

// Where this process's own cgroup for a controller lies, when runs can get a cgroup of
// their own below it.
struct CgroupPlace {
  std::string folder;
  bool v2 = false;
};

struct CgroupPlaces {
  std::optional<CgroupPlace> pids;
  std::optional<CgroupPlace> memory;
};

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A v1 hierarchy holding the controller comes first; else the v2 one, when the
// controller is enabled for this process's cgroup's children or can be.
std::optional<CgroupPlace> find_cgroup(const std::string& controller) {
  std::string v1_path, v2_path;
  bool has_v2 = false;
  std::istringstream own(read_text("/proc/self/cgroup"));
  for (std::string line; std::getline(own, line);) {
    const auto parts = split(line, ':');
    if (parts.size() < 3) continue;
    const std::string path = line.substr(parts[0].size() + parts[1].size() + 2);
    if (parts[0] == "0" && parts[1].empty()) {
      v2_path = path;
      has_v2 = true;
    } else {
      for (const auto& name : split(parts[1], ',')) {
        if (name == controller) v1_path = path;
      }
    }
  }
  std::istringstream mounts(read_text("/proc/self/mountinfo"));
  std::optional<CgroupPlace> v2;
  for (std::string line; std::getline(mounts, line);) {
    const auto fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || std::distance(dash, fields.end()) < 4) continue;
    const std::string& root = fields[3];
    const std::string& mount_point = fields[4];
    const std::string& type = *(dash + 1);
    const auto options = split(*(dash + 3), ',');
    const auto below = [&](const std::string& path) -> std::optional<std::string> {
      if (root == "/") return mount_point + (path == "/" ? "" : path);
      if (path == root) return mount_point;
      if (path.starts_with(root + "/")) return mount_point + path.substr(root.size());
      return std::nullopt;
    };
    if (type == "cgroup" && !v1_path.empty() &&
        std::find(options.begin(), options.end(), controller) != options.end()) {
      if (auto folder = below(v1_path); folder && ::access(folder->c_str(), W_OK) == 0) {
        return CgroupPlace{*folder, false};
      }
    } else if (type == "cgroup2" && has_v2 && !v2) {
      auto folder = below(v2_path);
      if (!folder || ::access(folder->c_str(), W_OK) != 0) continue;
      const auto available = split(read_text(*folder + "/cgroup.controllers"), ' ');
      const auto listed = [&](const std::vector<std::string>& names) {
        return std::any_of(names.begin(), names.end(), [&](std::string name) {
          while (!name.empty() && name.back() == '\n') name.pop_back();
          return name == controller;
        });
      };
      if (!listed(available)) continue;
      // A cgroup with processes of its own can enable controllers for its children
      // only where it is the root; elsewhere this fails, and there is no cgroup to use.
      if (!listed(split(read_text(*folder + "/cgroup.subtree_control"), ' ')) &&
          !write_text(*folder + "/cgroup.subtree_control", "+" + controller)) {
        continue;
      }
      v2 = CgroupPlace{*folder, true};
    }
  }
  return v2;
}

const CgroupPlaces& cgroup_places() {
  static const CgroupPlaces places = [] {
    CgroupPlaces found{find_cgroup("pids"), find_cgroup("memory")};
    if (!found.pids || !found.memory) {
      std::fprintf(stderr,
                   "confined commands: this machine gives no cgroup for their %s; the watch counts them a few times "
                   "a second instead\n",
                   !found.pids && !found.memory ? "processes and memory"
                   : !found.pids                ? "processes"
                                                : "memory");
    }
    return found;
  }();
  return places;
}

// A new cgroup below `place` for one run, with `limits` written into it; empty when it
// cannot be had.
std::string make_run_cgroup(const CgroupPlace& place, const std::vector<std::pair<std::string, std::string>>& limits,
                            pid_t first_pid) {
  static std::atomic<std::uint64_t> runs{0};
  // A name can be taken already: by the folder of an earlier process that had this one's
  // number and ended before it removed its folder (killed, or quitting while its last
  // command ended). None of this process's names was used before, so such a folder is
  // no run's of ours: it goes when nothing is left in it, else the next name is taken. A
  // run must not go without the kernel's count because a name was taken.
  constexpr int kMostTakenNames = 8;
  std::string folder;
  for (int taken = 0;; ++taken) {
    folder = fmt::format("{}/vantor-run-{}-{}", place.folder, ::getpid(), runs.fetch_add(1));
    if (::mkdir(folder.c_str(), 0755) == 0) break;
    if (errno != EEXIST || taken == kMostTakenNames) return {};
    if (::rmdir(folder.c_str()) == 0 && ::mkdir(folder.c_str(), 0755) == 0) break;
  }
  for (const auto& [file, value] : limits) {
    const std::string path = folder + "/" + file;
    // A file the kernel does not offer (swap accounting turned off) is no failure.
    if (::access(path.c_str(), F_OK) != 0 && file.find("swap") != std::string::npos) continue;
    if (!write_text(path, value)) {
      ::rmdir(folder.c_str());
      return {};
    }
  }
  if (!write_text(folder + "/cgroup.procs", std::to_string(first_pid))) {
    ::rmdir(folder.c_str());
    return {};
  }
  return folder;
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// A file may always grow this far: a nearly full disk still lets a command write its
// small files, and the watch ends it once it uses that much more.
constexpr std::uint64_t kLeastFileBound = 16 * kMiB;

// The free space kept on a disk the command may write to: a twentieth of the disk, at
// most 1 GiB.
std::uint64_t free_space_floor(std::uint64_t disk_bytes) { return std::min(disk_bytes / 20, std::uint64_t{1} << 30); }

}  // namespace

bool kernel_counts_memory() { return cgroup_places().memory.has_value(); }

bool kernel_counts_processes() { return cgroup_places().pids.has_value(); }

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
    case LimitBreach::file_size:
      return fmt::format("the command exceeded its write limit of {} MiB for one file and was stopped",
                         limits.max_file_bytes >> 20);
    case LimitBreach::disk_space:
      return "the command's writes reached the free space kept on the disk for the program's own saves, and it "
             "was stopped";
  }
  return {};
}

std::shared_ptr<SandboxWatch> SandboxWatch::start(process::SharedFd status_report, process::SharedFd release,
                                                  SandboxLimits limits, std::vector<process::SharedFd> writable) {
  std::shared_ptr<SandboxWatch> watch(
      new SandboxWatch(std::move(status_report), std::move(release), limits, std::move(writable)));
  // The thread keeps the watch alive until the sandbox is gone or the watch is stopped.
  std::thread([watch] {
    watch->run();
    // A limit the kernel held may have ended the command between two looks.
    if (watch->breach_.load() == LimitBreach::none) watch->breach_.store(watch->cgroup_breach());
    watch->remove_cgroups();
    std::lock_guard lock(watch->done_mutex_);
    watch->done_ = true;
    watch->done_changed_.notify_all();
  }).detach();
  return watch;
}

SandboxWatch::SandboxWatch(process::SharedFd status_report, process::SharedFd release, SandboxLimits limits,
                           std::vector<process::SharedFd> writable)
    : status_report_(std::move(status_report)),
      release_(std::move(release)),
      limits_(limits),
      writable_(std::move(writable)) {}

SandboxWatch::~SandboxWatch() = default;

LimitBreach SandboxWatch::finish(std::optional<process::ExitStatus> bwrap_status) {
  stop_.store(true);
  std::unique_lock lock(done_mutex_);
  done_changed_.wait(lock, [&] { return done_; });
  if (breach_.load() == LimitBreach::none && bwrap_status &&
      (bwrap_status->signal == SIGXFSZ || bwrap_status->code == 128 + SIGXFSZ)) {
    breach_.store(file_bound_by_floor_ ? LimitBreach::disk_space : LimitBreach::file_size);
  }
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
  // The cgroups first, so that nothing the command starts is outside them.
  const CgroupPlaces& places = cgroup_places();
  if (places.pids) {
    // The sandbox's first process is one task of them.
    pids_cgroup_ = make_run_cgroup(*places.pids, {{"pids.max", std::to_string(limits_.max_processes + 1)}}, first_pid_);
  }
  if (places.memory) {
    const std::string bytes = std::to_string(limits_.max_memory_bytes);
    memory_cgroup_v2_ = places.memory->v2;
    // Without a swap bound the kernel would move what is over the limit to swap.
    memory_cgroup_ = make_run_cgroup(*places.memory,
                                     memory_cgroup_v2_
                                         ? std::vector<std::pair<std::string, std::string>>{{"memory.max", bytes},
                                                                                           {"memory.swap.max", "0"}}
                                         : std::vector<std::pair<std::string, std::string>>{
                                               {"memory.limit_in_bytes", bytes}, {"memory.memsw.limit_in_bytes", bytes}},
                                     first_pid_);
  }
  // No file may grow so far that a disk the command writes to keeps less than its floor.
  file_bound_ = limits_.max_file_bytes;
  for (const auto& folder : writable_) {
    struct statvfs disk {};
    if (::fstatvfs(folder.get(), &disk) != 0) continue;
    const std::uint64_t available = std::uint64_t{disk.f_bavail} * disk.f_frsize;
    const std::uint64_t floor = free_space_floor(std::uint64_t{disk.f_blocks} * disk.f_frsize);
    const std::uint64_t room = available > floor ? std::max(available - floor, kLeastFileBound) : kLeastFileBound;
    if (room < file_bound_) {
      file_bound_ = room;
      file_bound_by_floor_ = true;
    }
    // Already below its floor, the disk may lose no more than the least a file may grow.
    disks_.push_back(Disk{folder, available > floor ? floor : available > kLeastFileBound ? available - kLeastFileBound : 0});
  }
  const auto lower = [&](int resource, std::uint64_t wanted) {
    rlimit current{};
    if (::prlimit(first_pid_, static_cast<__rlimit_resource>(resource), nullptr, &current) != 0) return false;
    rlim_t value = static_cast<rlim_t>(wanted);
    if (current.rlim_max != RLIM_INFINITY) value = std::min(value, current.rlim_max);
    const rlimit limited{value, value};
    return ::prlimit(first_pid_, static_cast<__rlimit_resource>(resource), &limited, nullptr) == 0;
  };
  struct stat owner {};
  if (::stat(fmt::format("/proc/{}", first_pid_).c_str(), &owner) != 0) return false;
  const bool own_account = owner.st_uid == ::geteuid() && owner.st_gid == ::getegid();
  const auto lower_all = [&] {
    return lower(RLIMIT_NOFILE, limits_.max_open_files) && lower(RLIMIT_DATA, limits_.max_memory_bytes * 2) &&
           lower(RLIMIT_NPROC, limits_.max_processes * kTasksPerProcess) && lower(RLIMIT_FSIZE, file_bound_);
  };
  // Another account's limits are this program's to change only with CAP_SYS_RESOURCE,
  // which root in a container often lacks; lowering them needs only the same account,
  // so a thread of its own takes it on for that (the raw calls change that thread alone).
  if (own_account) return lower_all();
  bool lowered = false;
  std::thread([&] {
    lowered = ::syscall(SYS_setresgid, owner.st_gid, owner.st_gid, owner.st_gid) == 0 &&
              ::syscall(SYS_setresuid, owner.st_uid, owner.st_uid, owner.st_uid) == 0 && lower_all();
  }).join();
  return lowered;
}

bool SandboxWatch::disk_below_floor() const {
  return std::any_of(disks_.begin(), disks_.end(), [](const Disk& disk) {
    struct statvfs now {};
    return ::fstatvfs(disk.folder.get(), &now) == 0 && std::uint64_t{now.f_bavail} * now.f_frsize < disk.floor;
  });
}

LimitBreach SandboxWatch::cgroup_breach() const {
  // A refused fork counts in pids.events; a task the kernel killed for memory in the
  // memory counters.
  if (!pids_cgroup_.empty() && counter(pids_cgroup_ + "/pids.events", "max") > 0) return LimitBreach::processes;
  if (!memory_cgroup_.empty() &&
      counter(memory_cgroup_ + (memory_cgroup_v2_ ? "/memory.events" : "/memory.oom_control"), "oom_kill") > 0) {
    return LimitBreach::memory;
  }
  return LimitBreach::none;
}

void SandboxWatch::remove_cgroups() {
  for (const std::string* folder : {&pids_cgroup_, &memory_cgroup_}) {
    if (folder->empty()) continue;
    // The namespace's last processes may still be on their way out.
    for (int attempt = 0; attempt < 100 && ::rmdir(folder->c_str()) != 0 && errno == EBUSY; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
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
  if (const LimitBreach held = cgroup_breach(); held != LimitBreach::none) {
    end_sandbox(held);
  } else if (processes > limits_.max_processes) {
    end_sandbox(LimitBreach::processes);
  } else if (memory > limits_.max_memory_bytes) {
    end_sandbox(LimitBreach::memory);
  } else if (disk_below_floor()) {
    end_sandbox(LimitBreach::disk_space);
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
