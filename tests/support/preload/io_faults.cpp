// Preloaded into the program under test, this makes chosen file operations fail the way a
// failing disk makes them fail, as SQLite's own fault tests do through its system-call
// table: while the test has armed a rule, a write, a sync or a rename of a file whose
// path holds the rule's text (or a folder entry made or removed there) gives the rule's
// error number instead of reaching the system. The rules live in a small file named by VANTOR_IO_FAULTS that the test maps and
// rewrites while the program runs (see support/io_faults.h for its layout); every
// operation the shim looks at under a rule's text is counted there too.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/io_faults_layout.h"

namespace {

using vantor::testing::io_faults::Control;
using vantor::testing::io_faults::Operation;

Control* control() {
  static Control* mapped = [] () -> Control* {
    const char* file = ::getenv("VANTOR_IO_FAULTS");
    if (file == nullptr || *file == '\0') return nullptr;
    const int fd = ::open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* at = ::mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<Control*>(at);
  }();
  return mapped;
}

template <class Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The error number the armed rules give `operation` on `path`, or 0; counts the
// operation against every rule whose text the path holds.
int injected_error(Operation operation, const char* path) {
  Control* rules = control();
  if (rules == nullptr || path == nullptr) return 0;
  const std::uint32_t armed = rules->armed.load(std::memory_order_acquire);
  int error = 0;
  for (std::uint32_t i = 0; i < armed && i < vantor::testing::io_faults::kMostRules; ++i) {
    auto& rule = rules->rules[i];
    if (rule.text[0] == '\0' || std::strstr(path, rule.text) == nullptr) continue;
    if (rule.operation != Operation::any && rule.operation != operation) continue;
    rule.seen.fetch_add(1, std::memory_order_relaxed);
    if (error == 0 && rule.error != 0 && rule.left.load(std::memory_order_relaxed) != 0) {
      if (rule.left.fetch_sub(1, std::memory_order_relaxed) > 0) {
        rule.injected.fetch_add(1, std::memory_order_relaxed);
        error = rule.error;
      }
    }
  }
  return error;
}

int injected_error_on_fd(Operation operation, int fd) {
  Control* rules = control();
  if (rules == nullptr || rules->armed.load(std::memory_order_acquire) == 0) return 0;
  char link[64];
  // The calling thread's own table, which may not be the process's (unshare(CLONE_FILES)).
  std::snprintf(link, sizeof link, "/proc/thread-self/fd/%d", fd);
  char path[4096];
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  return injected_error(operation, path);
}

int injected_error_on_paths(Operation operation, const char* from, const char* to) {
  Control* rules = control();
  if (rules == nullptr || rules->armed.load(std::memory_order_acquire) == 0) return 0;
  const int error = injected_error(operation, to);
  return error != 0 ? error : injected_error(operation, from);
}

// The process the shim was loaded into: a child forked from it, before it runs another
// program, closes descriptors it may never have had.
const pid_t loaded_into = ::getpid();

// Whether the calling thread uses the process's shared descriptor table, not one of its
// own (unshare(CLONE_FILES)), where a stale close harms no other thread.
bool on_shared_table() {
  const long same = ::syscall(SYS_kcmp, ::getpid(), ::syscall(SYS_gettid), KCMP_FILES, 0, 0);
  return same != 1 && same != 2;  // 0 when the same; unknown (-1) counts as shared
}

}  // namespace

extern "C" {

int close(int fd) {
  static const auto next = real<int (*)(int)>("close");
  const int closed = next(fd);
  if (closed != 0 && errno == EBADF && fd >= 0 && ::getpid() == loaded_into) {
    const int error = errno;
    if (Control* counts = control(); counts != nullptr && on_shared_table()) {
      counts->stale_closes.fetch_add(1, std::memory_order_relaxed);
    }
    errno = error;
  }
  return closed;
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  if (const int error = injected_error_on_fd(Operation::write, fd); error != 0) {
    errno = error;
    return -1;
  }
  return next(fd, bytes, count);
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
  static const auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (const int error = injected_error_on_fd(Operation::write, fd); error != 0) {
    errno = error;
    return -1;
  }
  return next(fd, pieces, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (const int error = injected_error_on_fd(Operation::write, fd); error != 0) {
    errno = error;
    return -1;
  }
  return next(fd, bytes, count, at);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t at) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (const int error = injected_error_on_fd(Operation::write, fd); error != 0) {
    errno = error;
    return -1;
  }
  return next(fd, bytes, count, at);
}

int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  if (const int error = injected_error_on_fd(Operation::sync, fd); error != 0) {
    errno = error;
    return -1;
  }
  return next(fd);
}

int fdatasync(int fd) {
  static const auto next = real<int (*)(int)>("fdatasync");
  if (const int error = injected_error_on_fd(Operation::sync, fd); error != 0) {
    errno = error;
    return -1;
  }
  return next(fd);
}

int rename(const char* from, const char* to) {
  static const auto next = real<int (*)(const char*, const char*)>("rename");
  if (const int error = injected_error_on_paths(Operation::rename, from, to); error != 0) {
    errno = error;
    return -1;
  }
  return next(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
  if (const int error = injected_error_on_paths(Operation::rename, from, to); error != 0) {
    errno = error;
    return -1;
  }
  return next(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
  static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (const int error = injected_error_on_paths(Operation::rename, from, to); error != 0) {
    errno = error;
    return -1;
  }
  return next(from_folder, from, to_folder, to, flags);
}

int mkdir(const char* path, mode_t mode) {
  static const auto next = real<int (*)(const char*, mode_t)>("mkdir");
  if (const int error = injected_error_on_paths(Operation::entry, path, path); error != 0) {
    errno = error;
    return -1;
  }
  return next(path, mode);
}

int unlink(const char* path) {
  static const auto next = real<int (*)(const char*)>("unlink");
  if (const int error = injected_error_on_paths(Operation::entry, path, path); error != 0) {
    errno = error;
    return -1;
  }
  return next(path);
}

int remove(const char* path) {
  static const auto next = real<int (*)(const char*)>("remove");
  if (const int error = injected_error_on_paths(Operation::entry, path, path); error != 0) {
    errno = error;
    return -1;
  }
  return next(path);
}

int rmdir(const char* path) {
  static const auto next = real<int (*)(const char*)>("rmdir");
  if (const int error = injected_error_on_paths(Operation::entry, path, path); error != 0) {
    errno = error;
    return -1;
  }
  return next(path);
}

int unlinkat(int folder, const char* path, int flags) {
  static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
  if (const int error = injected_error_on_paths(Operation::entry, path, path); error != 0) {
    errno = error;
    return -1;
  }
  return next(folder, path, flags);
}

}  // extern "C"
