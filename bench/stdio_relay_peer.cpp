// A pass-through relay between its own standard input and output and a program it
// starts: bytes from stdin go to the program's input, bytes from the program's output go
// to stdout, unread and unchanged. mcp_echo_bench.py puts it between a client and an
// MCP server: what any program in between costs at least, two more pipe hops, each a
// wake-up of a process, with nothing of an interpreter's own cost.
//
//     stdio_relay_peer program [args...]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool write_all(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s program [args...]\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  int into[2];
  int out_of[2];
  if (::pipe(into) != 0 || ::pipe(out_of) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::dup2(into[0], STDIN_FILENO);
    ::dup2(out_of[1], STDOUT_FILENO);
    ::close(into[0]);
    ::close(into[1]);
    ::close(out_of[0]);
    ::close(out_of[1]);
    ::execvp(argv[1], argv + 1);
    _exit(127);
  }
  ::close(into[0]);
  ::close(out_of[1]);
  const int to_server = into[1];
  const int from_server = out_of[0];

  static char buffer[1 << 16];
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {from_server, POLLIN, 0}};
  bool input_open = true;
  while (true) {
    fds[0].fd = input_open ? STDIN_FILENO : -1;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (input_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (count > 0) {
        if (!write_all(to_server, buffer, count)) break;
      } else if (count == 0 || errno != EINTR) {
        // The client is done: the server sees its input end and exits on its own.
        input_open = false;
        ::close(to_server);
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t count = ::read(from_server, buffer, sizeof buffer);
      if (count > 0) {
        if (!write_all(STDOUT_FILENO, buffer, count)) break;
      } else if (count == 0 || errno != EINTR) {
        break;
      }
    }
  }
  if (input_open) ::close(to_server);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
