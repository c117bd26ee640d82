#include "platform/detached_process.h"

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

extern char** environ;

namespace vantor::platform::process {

namespace {

std::vector<std::string> detached_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = options.clear_env ? nullptr : environ; entry && *entry; ++entry) {
    std::string text(*entry);
    if (auto equals = text.find('='); equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.env) variables[name] = value;
  std::vector<std::string> lines;
  for (const auto& [name, value] : variables) lines.push_back(name + "=" + value);
  return lines;
}

}  // namespace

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
  sigset_t default_signals, empty_mask;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setsigmask(&attributes, &empty_mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_strings = options.argv;
  std::vector<std::string> env_strings = detached_environment(options);
  std::vector<char*> argv, envp;
  for (auto& text : argv_strings) argv.push_back(text.data());
  argv.push_back(nullptr);
  for (auto& text : env_strings) envp.push_back(text.data());
  envp.push_back(nullptr);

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
