#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// What the keeper (keeper_main.cpp, a program of its own that links only the C and C++ runtime)
// and the program that starts it share.
namespace vantor::platform::process {

// The program a confined command is started under (ProcessOptions::end_with_program),
// installed beside the one that starts it, and the first argument it is started with.
inline constexpr char kKeeperProgramName[] = "vantor-keeper";
inline constexpr char kKeeperMode[] = "--vantor-process-keeper";

// The parent of process `pid` by its /proc stat line, or -1 when it cannot be read.
inline pid_t parent_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  const ssize_t count = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (count <= 0) return -1;
  text[count] = '\0';
  // "pid (name) state ppid ...": the name may hold anything, so the last ')' ends it.
  const char* close = std::strrchr(text, ')');
  if (close == nullptr || close + 4 >= text + count) return -1;
  return static_cast<pid_t>(std::strtol(close + 4, nullptr, 10));
}

}  // namespace vantor::platform::process
