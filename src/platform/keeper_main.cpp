// vantor-keeper: the small program a confined command is started under, so that it ends
// with the program that started it at whatever moment that program ends (a crash,
// SIGKILL, the kernel's out-of-memory kill); see ProcessOptions::end_with_program. It
// links nothing but the C and C++ runtime: it starts once for every confined command, and
// `vantor` or `vantor-desktop`, with their libraries, would cost that start 12 to 90 ms
// in the dynamic loader alone. Installed beside them, where they look for it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keeper_mode.h"

namespace {

using vantor::platform::process::parent_of;

// The processes that are the keeper's children now: its own child and whatever came to
// it as their subreaper.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(self));
  if (const int fd = ::open(path, O_RDONLY | O_CLOEXEC); fd >= 0) {
    std::string text;
    char buffer[512];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, count);
    ::close(fd);
    for (const char* at = text.c_str(); *at != '\0';) {
      char* end = nullptr;
      const long pid = std::strtol(at, &end, 10);
      if (end == at) break;
      if (pid > 0) children.push_back(static_cast<pid_t>(pid));
      at = end;
    }
    return children;
  }
  // A kernel that lists no children: every process whose parent is the keeper.
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const auto pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (parent_of(pid) == self) children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

// Ends every process that is the keeper's child, and those that come to it as they end,
// until none is left. Signalling by number is safe: a child not yet reaped keeps its id.
void end_own_children() {
  while (true) {
    for (const pid_t child : own_children()) ::kill(child, SIGKILL);
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
  }
}

// The keeper of ProcessOptions::end_with_program. Arguments: the number of this
// program's life pipe, how many held files follow it, "--", the program (a path) and
// its arguments; the child gets the keeper's environment whole. Answers as its child
// ended: the same exit code, or the same signal.
[[noreturn]] void run_keeper(int argc, char** argv, char** envp) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) ::_exit(127);
  const int life = std::atoi(argv[2]);
  const int held = std::atoi(argv[3]);
  // Neither the pipe nor the held files reach the child.
  for (int fd = life; fd <= life + held; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // What the child starts and leaves behind comes to the keeper rather than to init,
  // and the keeper reaps it itself (an ignored SIGCHLD would have the kernel do it).
  ::signal(SIGCHLD, SIG_DFL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  pollfd gone{life, POLLIN, 0};
  // The program ended before the keeper stood: nothing is started.
  if (::poll(&gone, 1, 0) != 0) ::_exit(127);
  const pid_t keeper = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "failed to start `%s`: %s\n", argv[5], std::strerror(errno));
    ::_exit(127);
  }
  if (child == 0) {
    // Tied to the keeper before the program's first instruction; a keeper gone already
    // would never send the signal.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != keeper) ::_exit(127);
    ::execve(argv[5], argv + 5, envp);
    std::fprintf(stderr, "failed to start `%s`: %s\n", argv[5], std::strerror(errno));
    ::_exit(127);
  }
  // The child has its files; the keeper keeps only its own, so that the child's
  // outputs and reports end when the child's processes end, not when the keeper does.
  if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::dup2(null, fd);
  }
  if (life > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(life - 1), 0);
  ::close_range(static_cast<unsigned>(life + held + 1), ~0U, 0);
  const int child_ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  int status = 0;
  bool reaped = false;
  while (true) {
    pollfd entries[2] = {{life, POLLIN, 0}, {child_ended, POLLIN, 0}};
    const int ready = ::poll(entries, child_ended >= 0 ? 2 : 1, child_ended >= 0 ? -1 : 20);
    if (ready < 0 && errno != EINTR) break;
    const bool program_gone = ready > 0 && entries[0].revents != 0;
    if (program_gone) ::kill(child, SIGKILL);
    const pid_t done = ::waitpid(child, &status, program_gone ? 0 : WNOHANG);
    reaped = done == child;
    if (reaped || (done < 0 && errno == ECHILD)) break;
  }
  end_own_children();
  if (reaped && WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  if (reaped && WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(keeper, signal);
  }
  ::_exit(127);
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  if (argc < 2 || std::strcmp(argv[1], vantor::platform::process::kKeeperMode) != 0) {
    std::fputs("vantor-keeper is started by Vantor for its confined commands, not by hand.\n", stderr);
    return 2;
  }
  run_keeper(argc, argv, envp);
}
