#include "platform/detached_process.h"
#include "platform/spawn_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vantor::platform::process {


Result<DetachedProcess> DetachedProcess::spawn(const ProcessOptions& options) {
  if (options.argv.empty()) return fail("no program to start");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  std::string cwd = options.cwd ? options.cwd->string() : std::string();
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  reset_child_signals(attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_strings = options.argv;
  std::vector<std::string> env_strings = build_environment(options);
  std::vector<char*> argv = c_strings(argv_strings);
  std::vector<char*> envp = c_strings(env_strings);

  pid_t pid = -1;
  int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return fail(fmt::format("failed to start `{}`: {}", options.argv[0], std::strerror(error)));
  DetachedProcess child;
  child.pid_ = pid;
  return child;
}

void DetachedProcess::kill_and_reap() {
  if (pid_ <= 0) return;
  // The child leads its own session, so its group id is its pid.
  ::kill(-pid_, SIGKILL);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace vantor::platform::process
