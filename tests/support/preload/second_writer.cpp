// Preloaded into the program under test, this plays a second writer (a sync tool, another
// program) whose change lands the instant the program's own write of a file does: right
// after the program renames its new text over the file named by
// VANTOR_SECOND_WRITER_TARGET, the text of the file named by VANTOR_SECOND_WRITER_TEXT
// replaces it. That file is taken once, so the writer acts once per arming; the test
// arms it by creating the file, and finds it gone once the writer acted.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using RenameFunction = int (*)(const char*, const char*);

RenameFunction real_rename() {
  static const auto function = reinterpret_cast<RenameFunction>(::dlsym(RTLD_NEXT, "rename"));
  return function;
}

bool same_file_name(const char* a, const char* b) {
  char real_a[PATH_MAX];
  char real_b[PATH_MAX];
  return ::realpath(a, real_a) != nullptr && ::realpath(b, real_b) != nullptr && std::strcmp(real_a, real_b) == 0;
}

std::string read_whole(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

void write_whole(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

void act_as_second_writer(const char* renamed_to) {
  const char* target = ::getenv("VANTOR_SECOND_WRITER_TARGET");
  const char* text_file = ::getenv("VANTOR_SECOND_WRITER_TEXT");
  if (target == nullptr || text_file == nullptr || !same_file_name(renamed_to, target)) return;
  const std::string taken = std::string(text_file) + ".taken";
  if (real_rename()(text_file, taken.c_str()) != 0) return;  // not armed
  const int source = ::open(taken.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return;
  const std::string text = read_whole(source);
  ::close(source);
  ::unlink(taken.c_str());
  const int file = ::open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (file < 0) return;
  write_whole(file, text);
  ::close(file);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  const int renamed = real_rename()(from, to);
  if (renamed == 0) act_as_second_writer(to);
  return renamed;
}
